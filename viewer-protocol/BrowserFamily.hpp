#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "viewer-protocol/WireEnum.hpp"

namespace halvern::viewer_protocol {

// The browser family of a browser viewer. JSON reads an unknown text as
// `other`; fromWireText stays strict.
enum class BrowserFamily : uint8_t { chrome, safari, firefox, edge, other };

template <>
struct WireEnum<BrowserFamily> {
  static constexpr std::array<std::pair<BrowserFamily, std::string_view>, 5> cases{{
      {BrowserFamily::chrome, "chrome"},
      {BrowserFamily::safari, "safari"},
      {BrowserFamily::firefox, "firefox"},
      {BrowserFamily::edge, "edge"},
      {BrowserFamily::other, "other"},
  }};
  static constexpr BrowserFamily fallback = BrowserFamily::other;
};

}  // namespace halvern::viewer_protocol
