#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvern::peer_net::detail {

// The parts of a URL text that relay checks look at. Accepts
// scheme ":" ["//" host [":" port]] rest, with an IPv6 host in brackets.
struct UrlParts {
  std::string scheme;  // as written
  std::string host;    // as written, brackets kept; may be empty
  std::optional<uint16_t> port;

  // Nothing when the text is not a URL: no scheme, a bad character in the
  // scheme or host, an unclosed bracket or a bad port.
  [[nodiscard]] static std::optional<UrlParts> parse(std::string_view text);
};

[[nodiscard]] std::string lowercased(std::string_view text);

}  // namespace halvern::peer_net::detail
