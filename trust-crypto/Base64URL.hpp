#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/Bytes.hpp"

namespace halvern::trust_crypto {

// Base64 with the URL-safe alphabet (RFC 4648 section 5) and no padding.
struct Base64URL {
  // 1, 2 and 3 bytes give 2, 3 and 4 characters; 32 bytes give 43.
  [[nodiscard]] static std::string encode(base::ByteView bytes);
  // Strict: only the one canonical text of each byte string decodes. No value
  // for a foreign character, a length of 1 mod 4, padding, or non-zero bits
  // after the last encoded byte. The empty text gives the empty byte string.
  [[nodiscard]] static std::optional<base::Bytes> decode(std::string_view text);
  // Whether some byte of the text is outside A-Z, a-z, 0-9, "-" and "_".
  [[nodiscard]] static bool containsForeignCharacter(std::string_view text);
};

}  // namespace halvern::trust_crypto
