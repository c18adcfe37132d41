#pragma once

// Test support for clipboard transfer: texts of exact UTF-8 sizes.

#include <cstddef>
#include <string>
#include <string_view>

#include "viewer-protocol/ClipboardLimits.hpp"

namespace halvern::viewer_protocol::testing_support {

inline constexpr auto kClipboardMax = static_cast<std::size_t>(ClipboardLimits::maxTextBytes);
inline constexpr auto kClipboardChunk = static_cast<std::size_t>(ClipboardLimits::chunkBytes);

// `unit` written `times` times.
inline std::string repeat(std::string_view unit, std::size_t times) {
  std::string s;
  s.reserve(unit.size() * times);
  for (std::size_t i = 0; i < times; ++i) s += unit;
  return s;
}

}  // namespace halvern::viewer_protocol::testing_support
