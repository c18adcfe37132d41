#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace halvern::base {

// An owned byte string, and a borrowed view of one.
using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

[[nodiscard]] inline ByteView asBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// True when the bytes are well-formed UTF-8: no overlong forms, no UTF-16
// surrogates, nothing above U+10FFFF.
[[nodiscard]] bool isValidUtf8(ByteView bytes);

}  // namespace halvern::base
