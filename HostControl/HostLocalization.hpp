#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::host_control {

// The one lookup every text of this module goes through: the English text
// (or a dotted key with the English text as default) and a translator note
// in, the text in the user's language out.
//
// Texts come from the module's resource folder "HalvernHost_HostControl.bundle"
// with one "<language>.lproj/Localizable.mo" catalog per supported language;
// in an install tree it is InstallTree::resourceFolder, found from the
// program's own folder (bin/ or libexec/) as "../share/halvern".
// The language is the thread's override when one is bound and its language
// has a catalog, else the first supported language of the user's preferences
// (LANGUAGE, LC_ALL, LC_MESSAGES, LANG), else English. Values set into texts
// are formatted with `locale()`.
class HostLocalization {
 public:
  // key, translator note -> the text; empty result means "no entry".
  using Table = std::function<std::string(std::string_view key, std::string_view note)>;

  // Binds a locale (an ICU or POSIX identifier such as "tr_TR") for the
  // calling thread until destroyed; scopes nest. Work handed to other
  // threads takes no override with it unless it binds one there.
  class Override {
   public:
    explicit Override(std::string localeId);
    ~Override();
    Override(const Override&) = delete;
    Override& operator=(const Override&) = delete;
  };

  // Replaces the catalogs with one table for the whole process (null: back
  // to the catalogs). The table must be safe to call from any thread.
  static void install(Table table);

  [[nodiscard]] static std::optional<std::string> override();
  // "en", "tr".
  [[nodiscard]] static std::vector<std::string> supportedLanguages();
  // The resource folder, found once; the process stops with "unable to find
  // bundle named HalvernHost_HostControl" when no candidate holds it.
  [[nodiscard]] static const std::string& resourceBundle();
  // The language whose catalog a lookup on this thread uses.
  [[nodiscard]] static std::string bundleLanguage();
  // The locale that formats values in texts: the override, else the
  // language the texts come in.
  [[nodiscard]] static std::string locale();

  [[nodiscard]] static std::string localized(std::string_view english, std::string_view note);
  [[nodiscard]] static std::string localized(std::string_view key, std::string_view english,
                                             std::string_view note);
  // Sets `values` into the "%@" placeholders of `format`, in order.
  [[nodiscard]] static std::string fill(std::string_view format, std::initializer_list<std::string_view> values);
};

}  // namespace halvern::host_control
