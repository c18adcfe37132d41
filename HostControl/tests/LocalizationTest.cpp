/*
 * Checks how a language preference or an override becomes displayed text and formatted values, and
 * how compiled message catalogs are read. The environment supplies the system language, and an
 * Override replaces it for the current thread during its lifetime. The chosen language selects a
 * catalog, with the English default standing in for missing entries, while the locale for numbers
 * and times can differ from the language of the texts. The catalog tests build files byte by byte
 * in memory and then compare the shipped Turkish catalog with the lookups the wording makes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "HostControl/HostLocalization.hpp"
#include "HostControl/LocaleFormat.hpp"
#include "HostControl/MoCatalog.hpp"
#include "HostControl/PanelWording.hpp"
#include "HostControl/detail/EveryText.hpp"

namespace halvern::host_control {
namespace {

// Runs each test with a chosen language preference and puts the old one back.
class Localization : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kNames) {
      const char* v = std::getenv(name);
      // Copied into a string because the pointer from getenv may no longer be valid once the
      // variable is removed or changed.
      saved_.emplace_back(v ? std::optional<std::string>(v) : std::nullopt);
      ::unsetenv(name);
    }
    // LANG has the lowest rank of the four variables in gettext, so it takes effect because the
    // others were removed just before.
    prefer("de_DE.UTF-8");
  }
  void TearDown() override {
    for (size_t i = 0; i < std::size(kNames); ++i) {
      // A variable that did not exist before is removed again, as an empty value is not the same
      // as none.
      if (saved_[i]) {
        ::setenv(kNames[i], saved_[i]->c_str(), 1);
      } else {
        ::unsetenv(kNames[i]);
      }
    }
  }
  static void prefer(const char* lang) { ::setenv("LANG", lang, 1); }

 private:
  // saved_ is filled in this order and read back by the same index.
  static constexpr const char* kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  std::vector<std::optional<std::string>> saved_;
};

// Text language and formatting locale are checked separately: with a German override on a Turkish
// system the texts are Turkish and the values German.
TEST_F(Localization, LanguageAndLocaleByOverride) {
  struct Case {
    const char* name;
    std::optional<std::string> override;
    const char* systemLanguage;
    std::string language;  // of the texts
    std::string locale;    // that formats values
    std::string more;
  };
  const Case cases[] = {
      // A system language without a catalog: English texts, English formats.
      {"no override, German system", std::nullopt, "de_DE.UTF-8", "en", "en", "More"},
      {"no override, Turkish system", std::nullopt, "tr_TR.UTF-8", "tr", "tr", "Daha Fazla"},
      {"Turkish override", std::string("tr_TR"), "de_DE.UTF-8", "tr", "tr_TR", "Daha Fazla"},
      // No German folder: the module's own choice, values still in German.
      {"German override", std::string("de_DE"), "tr_TR.UTF-8", "tr", "de_DE", "Daha Fazla"},
      {"German override, English system", std::string("de_DE"), "en_US.UTF-8", "en", "de_DE", "More"},
      // A locale without a language part uses the module's choice too.
      {"no language part", std::string("_TR"), "en_US.UTF-8", "en", "_TR", "More"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prefer(c.systemLanguage);
    // Declared outside the condition so that the override lasts until the end of the iteration;
    // inside the if it would be gone before the checks.
    std::optional<HostLocalization::Override> bound;
    if (c.override) bound.emplace(*c.override);
    EXPECT_EQ(HostLocalization::override(), c.override);
    EXPECT_EQ(HostLocalization::bundleLanguage(), c.language);
    EXPECT_EQ(HostLocalization::locale(), c.locale);
    EXPECT_EQ(PanelWording::more(), c.more);
  }
  // Leaving the loop body has ended the last override, so nothing may be left of it.
  EXPECT_EQ(HostLocalization::override(), std::nullopt);
  EXPECT_EQ(HostLocalization::supportedLanguages(), (std::vector<std::string>{"en", "tr"}));
}

TEST_F(Localization, MissingEntriesShowTheEnglishDefault) {
  HostLocalization::Override turkish("tr");
  // A keyed text without an entry shows its default, never its key.
  EXPECT_EQ(HostLocalization::localized("no.such.key", "Plain English", "note"), "Plain English");
  // In this shorter form the text is both key and default.
  EXPECT_EQ(HostLocalization::localized("Not in any table", "note"), "Not in any table");
  // Proves that Turkish really was active, so the English results above come from the fallback.
  EXPECT_EQ(PanelWording::tryAgain(), "Yeniden Dene");
}

// Ending the inner override brings back the outer one instead of clearing it.
TEST_F(Localization, OverridesArePerThreadAndNest) {
  HostLocalization::Override outer("tr");
  {
    HostLocalization::Override inner("en_GB");
    EXPECT_EQ(PanelWording::less(), "Less");
  }
  EXPECT_EQ(PanelWording::less(), "Daha Az");
  std::string elsewhere;
  // The new thread has no override and falls back to the German LANG, which has no catalog and so
  // gives English. The join must come first, because elsewhere is written by that thread.
  std::thread([&] { elsewhere = PanelWording::less(); }).join();
  EXPECT_EQ(elsewhere, "Less");
}

TEST(LocaleFormat, NumbersSpansAndCase) {
  struct Case {
    const char* locale;
    int64_t number;
    std::string digits;
  };
  // Separators follow the locale even where no catalog exists, as for German.
  const Case numbers[] = {{"en", 1, "1"}, {"en", 1234, "1,234"}, {"tr_TR", 1234567, "1.234.567"}, {"de", 1234, "1.234"}};
  for (const auto& c : numbers) {
    SCOPED_TRACE(c.locale);
    EXPECT_EQ(LocaleFormat::integer(c.number, c.locale), c.digits);
  }
  // Parts that are zero are left out, so 60 gives no minutes. Hours do not turn into days: 4325
  // minutes are 72 hours and 5 minutes.
  EXPECT_EQ(LocaleFormat::hoursMinutes(5, "en"), "5 min");
  EXPECT_EQ(LocaleFormat::hoursMinutes(60, "en"), "1 hr");
  EXPECT_EQ(LocaleFormat::hoursMinutes(80, "en"), "1 hr, 20 min");
  EXPECT_EQ(LocaleFormat::hoursMinutes(3 * 24 * 60 + 5, "en"), "72 hr, 5 min");
  EXPECT_EQ(LocaleFormat::languageCode("tr_TR.UTF-8"), "tr");
  EXPECT_EQ(LocaleFormat::languageCode("en-US"), "en");
  EXPECT_EQ(LocaleFormat::languageCode("_TR"), "");
  EXPECT_EQ(LocaleFormat::upperFirst("update, number", "en"), "Update, number");
  // Turkish has a dotted capital for i, so the same word gives different results in the two
  // languages.
  EXPECT_EQ(LocaleFormat::upperFirst("istek", "tr"), "\u0130stek");
  EXPECT_EQ(LocaleFormat::upperFirst("istek", "en"), "Istek");
  EXPECT_TRUE(LocaleFormat::containsIgnoringCase("My CHROME", "chrome", "en"));
  // Five characters, one of them an emoji family of several code points.
  EXPECT_EQ(LocaleFormat::firstGraphemes("ab\U0001F468\u200D\U0001F469\u200D\U0001F467cde", 4),
            "ab\U0001F468\u200D\U0001F469\u200D\U0001F467c");
}

// Builds a gettext .mo file: header, table of originals, table of translations, then the texts.
// Three entries put the tables at 28 and 52 and the texts at 76.
std::vector<uint8_t> moBytes(const std::vector<std::pair<std::string, std::string>>& entries, bool bigEndian) {
  std::vector<uint8_t> out;
  auto put = [&](uint32_t v) {
    // Writes the number by shifts, so the result does not depend on the byte order of the machine
    // running the test.
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(bigEndian ? v >> (24 - 8 * i) : v >> (8 * i)));
  };
  const uint32_t n = uint32_t(entries.size());
  // The header is seven words of four bytes, 28 in total; a table entry is a length and an offset,
  // 8 bytes.
  const uint32_t originals = 28, translations = originals + 8 * n;
  uint32_t data = translations + 8 * n;
  put(0x950412de);
  put(0);
  put(n);
  put(originals);
  put(translations);
  put(0);
  put(0);
  std::string blob;
  std::vector<std::pair<uint32_t, uint32_t>> ids, texts;
  for (const auto& [id, text] : entries) {
    // Offsets count from the start of the file, and the length leaves out the closing zero byte
    // that is appended next.
    ids.push_back({uint32_t(id.size()), data + uint32_t(blob.size())});
    blob += id + '\0';
  }
  for (const auto& [id, text] : entries) {
    texts.push_back({uint32_t(text.size()), data + uint32_t(blob.size())});
    blob += text + '\0';
  }
  for (auto [len, off] : ids) put(len), put(off);
  for (auto [len, off] : texts) put(len), put(off);
  out.insert(out.end(), blob.begin(), blob.end());
  return out;
}

TEST(MoCatalog, ReadsBothByteOrdersAndRefusesBadInput) {
  const std::vector<std::pair<std::string, std::string>> entries{
      {"", "Content-Type: text/plain; charset=UTF-8\n"}, {"Copy", "Kopyala"}, {std::string("file\0files", 10), std::string("dosya\0dosyalar", 14)}};
  for (bool big : {false, true}) {
    SCOPED_TRACE(big);
    const auto bytes = moBytes(entries, big);
    const auto catalog = MoCatalog::parse(bytes);
    ASSERT_TRUE(catalog);
    EXPECT_EQ(catalog->size(), 2u);  // the header is skipped
    EXPECT_EQ(catalog->find("Copy"), "Kopyala");
    // The entry holds singular and plural separated by a zero byte; lookup and result both use the
    // part before it.
    EXPECT_EQ(catalog->find("file"), "dosya");
    EXPECT_EQ(catalog->find(""), std::nullopt);
    // Every truncation fails cleanly.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
      // Below 20 bytes the header words up to the second table offset are incomplete, hence
      // tooShort. Longer cuts lose table or text data. A cut of one byte drops just the last
      // closing zero, and that result is left open.
      const auto shorter = MoCatalog::parse(base::ByteView(bytes.data(), cut));
      if (cut < 20) {
        EXPECT_EQ(shorter.error(), MoCatalog::Error::tooShort);
      } else if (cut < bytes.size() - 1) {
        EXPECT_FALSE(shorter) << cut;
      }
    }
  }
  auto bytes = moBytes(entries, false);
  bytes[0] = 0;
  EXPECT_EQ(MoCatalog::parse(bytes).error(), MoCatalog::Error::badMagic);
  bytes = moBytes(entries, false);
  // In little-endian order byte 6 belongs to the upper half of the revision word, which holds the
  // major number.
  bytes[6] = 1;  // major revision 1
  EXPECT_EQ(MoCatalog::parse(bytes).error(), MoCatalog::Error::badRevision);
  bytes = moBytes(entries, false);
  // The count becomes 0x7fffffff. Multiplied by 8 it exceeds 32 bits, so the bounds check has to
  // hold without wrapping around.
  bytes[8] = 0xff, bytes[9] = 0xff, bytes[10] = 0xff, bytes[11] = 0x7f;  // count beyond the data
  EXPECT_EQ(MoCatalog::parse(bytes).error(), MoCatalog::Error::outOfBounds);
  EXPECT_FALSE(MoCatalog::load("/nonexistent/Localizable.mo"));
}

TEST(MoCatalog, ReadsTheBuiltCatalogs) {
  const std::string bundle = HostLocalization::resourceBundle();
  const auto tr = MoCatalog::load(bundle + "/tr.lproj/Localizable.mo");
  ASSERT_TRUE(tr);
  EXPECT_GT(tr->size(), 100u);
  EXPECT_EQ(tr->find("panel.more"), "Daha Fazla");
  const auto en = MoCatalog::load(bundle + "/en.lproj/Localizable.mo");
  ASSERT_TRUE(en);
  // The English catalog is empty because English texts come from the defaults in the code.
  EXPECT_EQ(en->size(), 0u);
}

// Every lookup the wording makes carries a translator note, and its key has
// an entry in the Turkish catalog.
TEST(MoCatalog, EveryLookupHasANoteAndATurkishEntry) {
  const auto tr = MoCatalog::load(HostLocalization::resourceBundle() + "/tr.lproj/Localizable.mo");
  ASSERT_TRUE(tr);
  std::vector<std::pair<std::string, std::string>> seen;
  // The hook records key and note in place of a normal lookup. It refers to the local list, so it
  // has to be removed before this test ends.
  HostLocalization::install([&](std::string_view key, std::string_view note) -> std::string {
    seen.emplace_back(key, note);
    return {};
  });
  detail::lookUpEveryText();
  HostLocalization::install(nullptr);
  // Without this, a hook that was not called would leave the list empty and the loop would pass
  // without checking anything.
  EXPECT_GT(seen.size(), 300u);
  for (const auto& [key, note] : seen) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(note.empty());
    EXPECT_TRUE(tr->find(key));
    // A placeholder must be in both key and translation or in neither; this compares presence, not
    // number.
    EXPECT_EQ(key.find("%@") == std::string::npos, tr->find(key).value_or("").find("%@") == std::string_view::npos);
  }
}

}  // namespace
}  // namespace halvern::host_control
