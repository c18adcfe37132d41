/*
 * Builds the web links the application opens and checks URL texts for them. base() picks the
 * address to start from: the production one, a development override that passes its host check, or
 * the local one. signUp() and connect() then hand that base to page(), which appends a fragment
 * route. Both base() and page() rely on parseUrl(), so a text it rejects never leaves as a link:
 * base() falls back to local() and page() to the bare base.
 */
#include "HostControl/PlatformLinks.hpp"

#include <cctype>

#ifndef HALVERN_WEB_HOST
// Used when the build doesn't define the macro itself. It is a bare host without scheme or slash,
// because production() puts the scheme in front.
#define HALVERN_WEB_HOST "app.halvern.com"
#endif
#ifndef HALVERN_SITE_HOST
#define HALVERN_SITE_HOST "halvern.com"
#endif
#ifndef HALVERN_DEV_WEB_HOST
#define HALVERN_DEV_WEB_HOST "halvern.localhost"
#endif

namespace halvern::host_control {

namespace {
// Accepts printable ASCII without the space, minus the characters listed below. Non-ASCII bytes
// fail too, so such text has to arrive percent-encoded.
bool urlChar(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return false;
  switch (c) {
    case '"': case '<': case '>': case '\\': case '^': case '`': case '{': case '|': case '}': return false;
    default: return true;
  }
}
}  // namespace

std::optional<ParsedUrl> parseUrl(std::string_view text) {
  size_t colon = text.find(':');
  // The order matters: an empty text has no colon, so text[0] is read only when something stands
  // before the colon.
  if (colon == 0 || colon == std::string_view::npos || !std::isalpha(static_cast<unsigned char>(text[0]))) {
    return std::nullopt;
  }
  for (size_t i = 0; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  bool fragment = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!urlChar(c)) return std::nullopt;
    if (c == '#') {
      if (fragment) return std::nullopt;
      fragment = true;
    }
    // Needs two hex digits after the percent sign. "%4" at the end of the text fails the length
    // test before text[i + 2] could be read out of range.
    if (c == '%' && (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
                     !std::isxdigit(static_cast<unsigned char>(text[i + 2])))) {
      return std::nullopt;
    }
  }
  ParsedUrl url{std::string(text.substr(0, colon)), std::nullopt};
  std::string_view rest = text.substr(colon + 1);
  // Without "//" there is no authority, so host stays absent. That differs from an authority with
  // an empty host, which gives an empty string; base() tests for both.
  if (!rest.starts_with("//")) return url;
  rest.remove_prefix(2);
  // The authority is cut off before the search for '@', so an '@' in the path or query isn't taken
  // for the end of user info.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host;
  // Brackets are handled first because an IPv6 host contains colons itself: "[::1]:8000" gives
  // host "::1" and leaves ":8000" for the port check.
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    authority.remove_prefix(close + 1);
    if (!authority.empty() && !authority.starts_with(':')) return std::nullopt;
  } else {
    const size_t portAt = authority.find(':');
    host = authority.substr(0, portAt);
    authority = portAt == std::string_view::npos ? std::string_view{} : authority.substr(portAt);
  }
  if (authority.starts_with(':')) {
    for (char c : authority.substr(1)) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    }
  }
  url.host = std::string(host);
  return url;
}

std::string PlatformLinks::productionHost() { return HALVERN_WEB_HOST; }
std::string PlatformLinks::production() { return "https://" + productionHost(); }
std::string PlatformLinks::local() { return std::string("http://") + HALVERN_DEV_WEB_HOST + ":8000"; }
std::string PlatformLinks::support() { return std::string("https://") + HALVERN_SITE_HOST + "/support"; }
std::string PlatformLinks::forgotPassword() { return support(); }

bool PlatformLinks::isDevelopmentBuild() {
#ifdef HALVERN_DEVELOPMENT_BUILD
  return true;
#else
  return false;
#endif
}

std::optional<std::string> PlatformLinks::developmentOverride() {
#ifdef HALVERN_DEVELOPMENT_WEB
  return std::string(HALVERN_DEVELOPMENT_WEB);
#else
  return std::nullopt;
#endif
}

std::string PlatformLinks::base(const std::optional<std::string>& override, bool development) {
  if (!development) return production();
  if (!override) return local();
  const auto url = parseUrl(*override);
  if (!url || !url->host || url->host->empty()) return local();
  const std::string& h = *url->host;
  const bool isLocal = h == "localhost" || h == "127.0.0.1" || h == "::1" || h.ends_with(".localhost");
  // The comparison is case-sensitive and parseUrl() keeps the case of the text, so an override has
  // to spell its scheme in lower case. Plain http passes only for the local hosts above.
  if (url->scheme == "https") return *override;
  if (url->scheme == "http" && isLocal) return *override;
  return local();
}

namespace {
std::string page(std::string_view base, std::string_view suffix) {
  std::string text(base);
  // Drops one trailing slash, since the suffix brings its own.
  if (text.ends_with('/')) text.pop_back();
  text += suffix;
  // Fails, for example, when the base already holds a '#' or the code contains a space. The caller
  // then gets the base exactly as passed in, with its trailing slash.
  if (!parseUrl(text)) return std::string(base);
  return text;
}
}  // namespace

std::string PlatformLinks::signUp(std::string_view base) { return page(base, "/#/signup"); }
std::string PlatformLinks::connect(std::string_view code, std::string_view base) {
  return page(base, "/#/connect/" + std::string(code));
}

}  // namespace halvern::host_control
