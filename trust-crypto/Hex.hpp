#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/Bytes.hpp"

namespace halvern::trust_crypto {

// Hexadecimal text of byte strings: written in lower case, read in either.
struct Hex {
  [[nodiscard]] static std::string encode(base::ByteView bytes);
  // No value for an odd length or a character that is not a hex digit.
  [[nodiscard]] static std::optional<base::Bytes> decode(std::string_view text);
};

}  // namespace halvern::trust_crypto
