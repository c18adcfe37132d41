#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halvern::host_control {

// The web platform's addresses and the two platform pages the menu-bar
// application opens. Addresses are absolute URL texts.
struct PlatformLinks {
  [[nodiscard]] static std::string production();      // https://<web host>
  [[nodiscard]] static std::string local();           // http://<dev host>.localhost:8000
  [[nodiscard]] static std::string support();         // https://<site host>/support
  [[nodiscard]] static std::string forgotPassword();  // the support page
  [[nodiscard]] static std::string productionHost();

  [[nodiscard]] static bool isDevelopmentBuild();
  [[nodiscard]] static std::optional<std::string> developmentOverride();

  // A release build always gets `production`; a development build takes an
  // https override, or an http one on a local host, else `local`.
  [[nodiscard]] static std::string base(const std::optional<std::string>& override, bool development);
  [[nodiscard]] static std::string signUp(std::string_view base);
  // The code is appended unchanged; an address that does not parse gives the base.
  [[nodiscard]] static std::string connect(std::string_view code, std::string_view base);
};

// The parts of an absolute URL that the links need; none when the text is not
// a URL (no scheme, a character a URL cannot hold, a bad escape, a second '#').
struct ParsedUrl {
  std::string scheme;
  std::optional<std::string> host;  // without brackets; absent without an authority
};
[[nodiscard]] std::optional<ParsedUrl> parseUrl(std::string_view text);

}  // namespace halvern::host_control
