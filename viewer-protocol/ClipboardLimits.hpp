#pragma once

#include <cstdint>
#include <string_view>

namespace halvern::viewer_protocol {

// Bounds of one clipboard transfer. Byte counts are UTF-8 bytes of the text.
struct ClipboardLimits {
  static constexpr int64_t maxTextBytes = 1'048'576;  // largest text offered or accepted
  static constexpr int64_t chunkBytes = 131'072;      // largest chunk of one clipboardText
  // A chunk never splits a scalar, so every chunk but the last holds more than
  // chunkBytes - 4 bytes and a transfer has at most this many chunks.
  static constexpr int64_t maxChunks = 9;
  static constexpr std::string_view plainText = "text/plain";  // the only type offered
};

}  // namespace halvern::viewer_protocol
