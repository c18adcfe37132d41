/*
 * Turns an error into its case name, adding in parentheses the byte or field text for the cases
 * that carry one.
 */
#include "trust-crypto/TrustFormatError.hpp"

namespace halvern::trust_crypto {

std::string TrustFormatError::describe() const {
  switch (kind) {
    case Kind::unsupportedVersion: return "unsupportedVersion(" + std::to_string(byte) + ")";
    case Kind::unsupportedOperation: return "unsupportedOperation(" + std::to_string(byte) + ")";
    case Kind::invalidField: return "invalidField(" + field + ")";
    case Kind::tooLarge: return "tooLarge(" + field + ")";
    case Kind::truncated: return "truncated";
    case Kind::trailingBytes: return "trailingBytes";
    case Kind::signer: return "signer(" + field + ")";
  }
  // Reached only when kind holds a value outside the enumerators.
  return "truncated";
}

}  // namespace halvern::trust_crypto
