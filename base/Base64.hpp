#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/Bytes.hpp"

namespace halvern::base {

// Standard base64 with "=" padding (RFC 4648, section 4).
[[nodiscard]] std::string base64Encode(ByteView bytes);
// Strict: the length must be a multiple of 4, padding only at the end,
// no whitespace, and unused bits of the last group must be zero.
[[nodiscard]] std::optional<Bytes> base64Decode(std::string_view text);

}  // namespace halvern::base
