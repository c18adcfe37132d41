/*
 * Finds the text for a key in steps: an installed table if there is one, else the catalog of the
 * chosen language, with the English text passed in as the fallback of both. The language comes
 * from the thread's innermost override or from the environment and, English as last resort aside,
 * needs a folder in the bundle. The table and the catalog cache are shared by the process, each
 * under its own mutex; overrides are thread-local and need none.
 */
#include "HostControl/HostLocalization.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

#include "HostControl/LocaleFormat.hpp"
#include "HostControl/MoCatalog.hpp"

#ifndef HALVERN_HOSTCONTROL_RESOURCES
#define HALVERN_HOSTCONTROL_RESOURCES ""
#endif

namespace halvern::host_control {

namespace {
constexpr std::string_view kBundleName = "HalvernHost_HostControl.bundle";
constexpr std::array<std::string_view, 2> kLanguages{"en", "tr"};

// Function-local statics are built on first use, so install() also works when called while other
// globals are being initialised.
std::mutex& tableMutex() {
  static std::mutex m;
  return m;
}
HostLocalization::Table& table() {
  static HostLocalization::Table t;
  return t;
}
thread_local std::vector<std::string> overrides;

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ownFolder() {
  std::array<char, 4096> buf{};
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n < 1) return {};
  std::string path(buf.data(), size_t(n));
  return path.substr(0, path.rfind('/'));
}

// The catalogs of the bundle, read once per language on first use.
const MoCatalog* catalogFor(const std::string& language) {
  static std::mutex m;
  static std::map<std::string, std::optional<MoCatalog>> catalogs;
  std::lock_guard lock(m);
  auto it = catalogs.find(language);
  if (it == catalogs.end()) {
    auto loaded = MoCatalog::load(HostLocalization::resourceBundle() + "/" + language + ".lproj/Localizable.mo");
    // A failed load is stored as an empty entry, so a missing catalog is not tried again on later
    // lookups.
    it = catalogs.emplace(language, loaded ? std::optional<MoCatalog>(std::move(*loaded)) : std::nullopt).first;
  }
  // The pointer stays valid after the lock is released: map nodes do not move and entries are not
  // erased.
  return it->second ? &*it->second : nullptr;
}

bool hasFolder(const std::string& language) {
  return !language.empty() && isDirectory(HostLocalization::resourceBundle() + "/" + language + ".lproj");
}

// The bundle's own choice: the first supported language the user prefers.
std::string preferredLanguage() {
  std::vector<std::string> wanted;
  if (const char* list = std::getenv("LANGUAGE"); list != nullptr && *list != '\0') {
    std::string_view rest(list);
    while (!rest.empty()) {
      const size_t colon = rest.find(':');
      wanted.emplace_back(rest.substr(0, colon));
      rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
  }
  // Only the first non-empty variable counts, and it ranks after the LANGUAGE entries: LANGUAGE
  // "de:tr" with LANG "en_US" gives the order de, tr, en_US.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* v = std::getenv(name); v != nullptr && *v != '\0') {
      wanted.emplace_back(v);
      break;
    }
  }
  for (const std::string& w : wanted) {
    const std::string code = LocaleFormat::languageCode(w);
    for (std::string_view l : kLanguages) {
      if (code == l && hasFolder(code)) return code;
    }
  }
  return "en";
}
}  // namespace

// Overrides form a stack per thread and the destructor removes the top one, so scopes must end in
// reverse order on the thread that opened them.
HostLocalization::Override::Override(std::string localeId) { overrides.push_back(std::move(localeId)); }
HostLocalization::Override::~Override() { overrides.pop_back(); }

void HostLocalization::install(Table t) {
  std::lock_guard lock(tableMutex());
  table() = std::move(t);
}

std::optional<std::string> HostLocalization::override() {
  if (overrides.empty()) return std::nullopt;
  return overrides.back();
}

std::vector<std::string> HostLocalization::supportedLanguages() { return {kLanguages.begin(), kLanguages.end()}; }

const std::string& HostLocalization::resourceBundle() {
  static const std::string found = [] {
    const std::string own = ownFolder();
    const std::array<std::string, 3> candidates{own + "/../share/halvern", own, HALVERN_HOSTCONTROL_RESOURCES};
    for (const std::string& c : candidates) {
      if (c.empty() || !isDirectory(c)) continue;
      const std::string bundle = c + "/" + std::string(kBundleName);
      if (isDirectory(bundle)) return bundle;
    }
    std::fputs("unable to find bundle named HalvernHost_HostControl\n", stderr);
    std::abort();
  }();
  return found;
}

std::string HostLocalization::bundleLanguage() {
  if (const auto o = override()) {
    const std::string code = LocaleFormat::languageCode(*o);
    if (hasFolder(code)) return code;
  }
  return preferredLanguage();
}

// An override is returned even when its language has no folder; texts then come in the preferred
// language while values follow the override.
std::string HostLocalization::locale() {
  if (const auto o = override()) return *o;
  return preferredLanguage();
}

std::string HostLocalization::localized(std::string_view english, std::string_view note) {
  return localized(english, english, note);
}

std::string HostLocalization::localized(std::string_view key, std::string_view english, std::string_view note) {
  Table t;
  {
    // The table is copied under the lock and called after it, so it may itself call localized()
    // without a deadlock.
    std::lock_guard lock(tableMutex());
    t = table();
  }
  if (t) {
    std::string found = t(key, note);
    return found.empty() ? std::string(english) : found;
  }
  if (const MoCatalog* catalog = catalogFor(bundleLanguage())) {
    if (const auto found = catalog->find(key)) return std::string(*found);
  }
  return std::string(english);
}

std::string HostLocalization::fill(std::string_view format, std::initializer_list<std::string_view> values) {
  std::string out;
  auto next = values.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    // Placeholders beyond the values stay as they are and inserted text is not scanned again: "%@
    // of %@" with only "3" gives "3 of %@".
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '@' && next != values.end()) {
      out += *next++;
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

}  // namespace halvern::host_control
