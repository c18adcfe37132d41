/*
 * Derives key identifiers from a SHA-256 prefix and tests their text form; upper-case hex is
 * refused, so an identifier has one spelling.
 */
#include "trust-crypto/TicketKeyID.hpp"

#include <algorithm>

#include "trust-crypto/Hex.hpp"
#include "trust-crypto/Sha256.hpp"

namespace halvern::trust_crypto {

std::string TicketKeyID::of(base::ByteView publicKey) {
  const Sha256Digest digest = sha256(publicKey);
  // 8 bytes give the 16 digits that isWellFormed requires.
  return Hex::encode(base::ByteView(digest.data(), 8));
}

bool TicketKeyID::hasNonHexCharacter(std::string_view text) {
  return std::ranges::any_of(text, [](char c) { return !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')); });
}

bool TicketKeyID::isWellFormed(std::string_view text) { return text.size() == 16 && !hasNonHexCharacter(text); }

}  // namespace halvern::trust_crypto
