#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "base/Bytes.hpp"

namespace halvern::capture::detail {

// Encodes premultiplied 32-bit ARGB pixels (row by row, width × height
// values) as an 8-bit RGBA PNG with straight alpha. Nothing when the size
// is empty, does not match the pixels, or libpng fails.
[[nodiscard]] std::optional<base::Bytes> encodeArgbPng(int width, int height,
                                                                  std::span<const uint32_t> argb);

}  // namespace halvern::capture::detail
