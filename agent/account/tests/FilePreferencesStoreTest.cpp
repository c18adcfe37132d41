/*
 * Checks which files a FilePreferencesStore trusts, what it answers when it refuses one, and what
 * is left on disk afterwards. The fixture shares an in-memory key store and a log sink with the
 * store under test, so a test can plant a file or a key, call load or save, and look at the result
 * from outside. Trust hangs on the pair of file and seal key: with neither there are ordinary
 * defaults, and once a key exists the file needs a matching seal or the access switches come back
 * closed. The last test exercises PrivateFile alone.
 */
#include "agent/account/FilePreferencesStore.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "agent/account/InMemorySecretStore.hpp"
#include "agent/account/PrivateFile.hpp"
#include "base/Base64.hpp"
#include "test-support/ScratchFolder.hpp"

namespace halvern::agent::account {
namespace {

namespace fs = std::filesystem;

// The answer expected whenever a file is refused. It differs from HostPreferences{}, so a test can
// tell a refusal from a first start.
HostPreferences closedDefaults() {
  HostPreferences p;
  p.resetAccessSwitches();
  return p;
}

// Members are initialised in the order written, and folder, path and store are each built from
// members above them, so that order has to stay.
class FilePreferencesStoreTest : public ::testing::Test {
 protected:
  test_support::ScratchFolder scratch{"halvern-prefs"};
  std::string folder = scratch.file("support");
  std::string path = folder + "/agent-preferences.json";
  std::shared_ptr<InMemorySecretStore> keys = std::make_shared<InMemorySecretStore>();
  std::shared_ptr<base::CapturingLogSink> logs = std::make_shared<base::CapturingLogSink>();
  FilePreferencesStore store{path, keys, logs};

  void writeFile(std::string_view text) {
    fs::create_directories(folder);
    // The stream is a temporary that closes at the end of the statement, so the text is in the
    // file before the next load.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  [[nodiscard]] std::string fileText() const { return test_support::readText(path); }
  // An absent key and a failed read both come back as empty bytes.
  [[nodiscard]] Bytes sealKey() const {
    auto k = keys->read(FilePreferencesStore::sealKeyItem);
    return k && *k ? **k : Bytes{};
  }
  // A preferences value with every access switch open and some plain settings.
  static HostPreferences open() {
    HostPreferences p;
    p.browserAccess = p.accessRequests = p.remoteRestart = true;
    p.keepAwake = false;
    p.selectedDisplay = 2;
    return p;
  }
  static std::string plainText(const HostPreferences& p) {
    const auto b = p.encode();
    return {b.begin(), b.end()};
  }
  // Builds a sealed file without the store's help, so the format is checked from outside:
  // HMAC-SHA256 runs over the raw body, and both parts are base64 encoded afterwards. A given body
  // is sealed as it stands and p is ignored, which allows a correct seal over something that is no
  // preferences value.
  static std::string sealedText(const HostPreferences& p, ByteView key, std::string body = "") {
    if (body.empty()) {
      const auto b = p.encode();
      body.assign(b.begin(), b.end());
    }
    unsigned char mac[32];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const uint8_t*>(body.data()),
         body.size(), mac, &len);
    return nlohmann::ordered_json{{"body", base::base64Encode(base::asBytes(body))},
                                  {"seal", base::base64Encode(Bytes(mac, mac + len))}}
        .dump();
  }
};

TEST_F(FilePreferencesStoreTest, FirstStartGivesDefaultsAndTheFirstSaveSeals) {
  // With neither file nor key nothing has been lost, so these are the ordinary defaults and
  // nothing is logged.
  EXPECT_EQ(store.load(), HostPreferences{});
  EXPECT_TRUE(logs->records().empty());
  ASSERT_TRUE(store.save(open()));
  EXPECT_EQ(sealKey().size(), 32u);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Masking with 0777 drops the file type bits of st_mode and leaves the permissions to compare.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // openSealed gets the bytes and the key directly, which shows that the file itself is sealed
  // before load is asked about it.
  EXPECT_EQ(FilePreferencesStore::openSealed(base::asBytes(fileText()), sealKey()), open());
  EXPECT_EQ(store.load(), open());
}

// The plain file is taken because no key exists yet; the same bytes beside a key are refused in
// the next test.
TEST_F(FilePreferencesStoreTest, PlainFileWithoutKeyIsTakenAndThenSealed) {
  writeFile(plainText(open()));
  EXPECT_EQ(store.load(), open());
  ASSERT_TRUE(store.save(open()));
  EXPECT_TRUE(FilePreferencesStore::openSealed(base::asBytes(fileText()), sealKey()));
}

// Every file that fails its check is set aside and replaced by the closed
// defaults: none of its settings are taken.
TEST_F(FilePreferencesStoreTest, UntrustedFilesAreSetAside) {
  const Bytes key(32, 0x11);
  const Bytes otherKey(32, 0x22);
  std::string edited = sealedText(open(), key);
  {
    // The body edited by hand: keepAwake back to true, access left open.
    auto j = nlohmann::json::parse(edited);
    HostPreferences changed = open();
    changed.keepAwake = true;
    const auto b = changed.encode();
    // Only the body is swapped. The seal still belongs to the old body, so the HMAC over the new
    // one differs.
    j["body"] = base::base64Encode(b);
    edited = j.dump();
  }
  struct Case {
    const char* name;
    std::string file;
    const char* message;
  };
  // The message tells how far the check got: text that is no sealed file is "unreadable or
  // unsealed", and what fails later gets the seal message. That includes the last case, where the
  // seal is correct but the body [1,2] does not decode. The cut at 40 characters falls inside the
  // base64 body, so the JSON never closes.
  const Case cases[] = {
      {"edited body", edited, "preferences file seal does not match"},
      {"another machine's key", sealedText(open(), otherKey), "preferences file seal does not match"},
      {"truncated", sealedText(open(), key).substr(0, 40), "preferences file unreadable or unsealed"},
      {"plain while a key exists", plainText(open()),
       "preferences file unreadable or unsealed"},
      {"sealed body that is not preferences", sealedText(open(), key, "[1,2]"), "preferences file seal does not match"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round plants its own file and clears the log, since the load below moves the file away.
    ASSERT_TRUE(keys->write(key, FilePreferencesStore::sealKeyItem));
    writeFile(c.file);
    logs->clear();
    EXPECT_EQ(store.load(), closedDefaults());
    ASSERT_EQ(logs->messages("preferences").size(), 1u);
    // rfind from position 0 matches only at the start, so detail after the fixed text may vary.
    EXPECT_EQ(logs->messages("preferences")[0].rfind(c.message, 0), 0u) << logs->messages("preferences")[0];
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(test_support::readText(store.setAsidePath()), c.file);
    // The next start no longer sees it.
    EXPECT_EQ(store.load(), closedDefaults());
  }
}

TEST_F(FilePreferencesStoreTest, ASymlinkInPlaceOfTheFileIsNotFollowed) {
  ASSERT_TRUE(store.save(open()));
  const std::string elsewhere = scratch.file("elsewhere.json");
  // The link will point to a correctly sealed file, so only the link itself can be the reason for
  // the refusal.
  fs::rename(path, elsewhere);
  fs::create_symlink(elsewhere, path);
  logs->clear();
  EXPECT_EQ(store.load(), closedDefaults());
  EXPECT_EQ(logs->messages("preferences"), std::vector<std::string>{"preferences file missing while its seal key exists"});
  // A save replaces the link itself, never the file it points to.
  const std::string before = test_support::readText(elsewhere);
  HostPreferences changed = open();
  // One setting differs, so a write through the link would show in the other file.
  changed.keepAwakeOnBattery = true;
  ASSERT_TRUE(store.save(changed));
  EXPECT_FALSE(fs::is_symlink(path));
  EXPECT_EQ(test_support::readText(elsewhere), before);
  EXPECT_EQ(store.load(), changed);
}

// A key that cannot be read says nothing about the file, so the file stays in place instead of
// being set aside, while the access switches still close.
TEST_F(FilePreferencesStoreTest, UnreadableKeyReadsTheWholeFileUntrustedAndKeepsIt) {
  ASSERT_TRUE(store.save(open()));
  keys->failingReads = {FilePreferencesStore::sealKeyItem};
  EXPECT_EQ(store.load(), closedDefaults());
  EXPECT_EQ(logs->messages("preferences"),
            std::vector<std::string>{"preferences seal key unreadable: keychain(-25308)"});
  EXPECT_TRUE(fs::exists(path));
  // Saving needs the key too.
  EXPECT_FALSE(store.save(open()));
}

// The key shows that a file was saved once, so this does not pass for a first start.
TEST_F(FilePreferencesStoreTest, MissingFileWhileTheKeyStays) {
  ASSERT_TRUE(store.save(open()));
  fs::remove(path);
  EXPECT_EQ(store.load(), closedDefaults());
  EXPECT_EQ(logs->messages("preferences"), std::vector<std::string>{"preferences file missing while its seal key exists"});
}

// A 16-byte key still verifies its file, so the settings survive. The save then makes a 32-byte
// key, and the last load shows that file and key changed together.
TEST_F(FilePreferencesStoreTest, AShortKeyIsUsedAndThenReplaced) {
  const Bytes shortKey(16, 0x33);
  ASSERT_TRUE(keys->write(shortKey, FilePreferencesStore::sealKeyItem));
  writeFile(sealedText(open(), shortKey));
  EXPECT_EQ(store.load(), open());
  ASSERT_TRUE(store.save(open()));
  EXPECT_EQ(sealKey().size(), 32u);
  EXPECT_NE(sealKey(), shortKey);
  EXPECT_EQ(store.load(), open());
}

TEST_F(FilePreferencesStoreTest, DroppedLocalPauseIsRewrittenOnceWhenTrusted) {
  writeFile(R"({"allowRemoteAccess":false,"keepAwake":false})");
  HostPreferences want;
  want.keepAwake = false;
  want.droppedLocalPause = true;
  EXPECT_EQ(store.loadAtStart(), want);
  EXPECT_EQ(fileText().find("allowRemoteAccess"), std::string::npos);
  // The flag lives only in the returned value, so the rewritten file opens with it false.
  want.droppedLocalPause = false;
  EXPECT_EQ(FilePreferencesStore::openSealed(base::asBytes(fileText()), sealKey()), want);

  // The same file next to an existing key is not trusted and not rewritten.
  writeFile(R"({"allowRemoteAccess":false,"keepAwake":false})");
  // The first half of the test left a seal key behind, so the same text is now refused and moved
  // away.
  const HostPreferences untrusted = store.loadAtStart();
  EXPECT_TRUE(untrusted.accessSwitchesReset);
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(FilePreferencesStoreTest, AFailedSaveKeepsTheNewKeyAndTheOldFile) {
  fs::create_directories(path);  // a folder where the file goes: the rename fails
  EXPECT_FALSE(store.save(open()));
  // The key is stored before the rename is tried, so it outlives the failure.
  EXPECT_EQ(sealKey().size(), 32u);
  EXPECT_EQ(logs->messages("preferences"), std::vector<std::string>{"preferences not saved: fileWriteUnknown"});
  // No temporary file is left behind.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++entries;
  // The one entry is the folder standing at path; a leftover temporary file would make it two.
  EXPECT_EQ(entries, 1u);
}

TEST_F(FilePreferencesStoreTest, AFolderOfAnotherUserRefusesTheSave) {
  fs::create_directories(folder);
  // Giving a folder to another user needs root on Linux, so the test has to run with that right.
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(store.save(open()));
  // The folder is checked before a key is made, unlike the failed rename above, which comes after
  // it.
  EXPECT_TRUE(sealKey().empty());
  EXPECT_EQ(logs->messages("preferences"), std::vector<std::string>{"preferences not saved: folder not private"});
}

// A null key store turns sealing off: save writes the encoded preferences themselves and load
// takes them without a seal.
TEST_F(FilePreferencesStoreTest, WithoutSealStoreTheFileIsPlain) {
  FilePreferencesStore plain(path, nullptr, logs);
  ASSERT_TRUE(plain.save(open()));
  EXPECT_EQ(HostPreferences::decode(base::asBytes(fileText())), open());
  EXPECT_EQ(plain.load(), open());
}

TEST(PrivateFileTest, WritesOwnerOnlyFilesAtomically) {
  test_support::ScratchFolder scratch{"halvern-private"};
  const std::string file = scratch.file("f");
  // Writing no bytes still creates the file, and the second write replaces the content instead of
  // adding to it.
  ASSERT_TRUE(PrivateFile::write({}, file));
  EXPECT_EQ(test_support::readText(file), "");
  ASSERT_TRUE(PrivateFile::write(base::asBytes("two"), file));
  EXPECT_EQ(test_support::readText(file), "two");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(PrivateFile::read(file), Bytes({'t', 'w', 'o'}));
  // A folder that is not there: the temporary file cannot be made.
  EXPECT_EQ(PrivateFile::write(base::asBytes("x"), scratch.file("missing/f")).error(),
            PrivateFileError::fileWriteNoPermission);
}

}  // namespace
}  // namespace halvern::agent::account
