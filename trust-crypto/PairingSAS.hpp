#pragma once

#include <string>
#include <string_view>

#include "base/Bytes.hpp"
#include "trust-crypto/Labels.hpp"

namespace halvern::trust_crypto {

// The six-digit short authentication code both sides derive from one
// pairing transcript.
struct PairingSAS {
  static constexpr std::string_view domain = labels::pairingCode;

  // d1 = SHA-256(transcript); d2 = SHA-256(label, 0x00, d1); the first 8
  // bytes of d2, big-endian, modulo 1,000,000, as exactly 6 digits.
  [[nodiscard]] static std::string code(base::ByteView transcript);
  // "123456" becomes "123 456"; any text that is not 6 characters is returned unchanged.
  [[nodiscard]] static std::string display(std::string_view code);
  // Whether the typed code (spaces ignored) equals the expected one; both
  // must be exactly 6 ASCII digits. Constant time.
  [[nodiscard]] static bool matches(std::string_view typed, std::string_view expected);
};

}  // namespace halvern::trust_crypto
