#pragma once

#include <string>
#include <string_view>

#include "base/Bytes.hpp"

namespace halvern::trust_crypto {

// The short identifier ("kid") of a ticket or root key.
struct TicketKeyID {
  // Lower-case hex of the first 8 bytes of SHA-256 of the bytes (any length).
  [[nodiscard]] static std::string of(base::ByteView publicKey);
  // Whether some byte is outside "0"-"9" and "a"-"f"; false for the empty text.
  [[nodiscard]] static bool hasNonHexCharacter(std::string_view text);
  // Exactly 16 bytes, lower-case hex only.
  [[nodiscard]] static bool isWellFormed(std::string_view text);
};

}  // namespace halvern::trust_crypto
