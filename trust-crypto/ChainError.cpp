/*
 * Renders a chain error as one line of text: the case name, followed by its payload for the two
 * cases that carry one.
 */
#include "trust-crypto/ChainError.hpp"

namespace halvern::trust_crypto {

std::string ChainError::describe() const {
  switch (kind) {
    case Kind::malformed: return "malformed(" + text + ")";
    // A record numbered 5 where 3 was due gives "wrongSequence(expected: 3, got: 5)".
    case Kind::wrongSequence:
      return "wrongSequence(expected: " + std::to_string(expected) + ", got: " + std::to_string(got) + ")";
    case Kind::badSignature: return "badSignature";
    case Kind::wrongPrevHash: return "wrongPrevHash";
    case Kind::genesisMismatch: return "genesisMismatch";
    case Kind::notGenesis: return "notGenesis";
    case Kind::unauthorizedSigner: return "unauthorizedSigner";
    case Kind::unknownDevice: return "unknownDevice";
    case Kind::deviceAlreadyPresent: return "deviceAlreadyPresent";
    case Kind::deviceWasRemoved: return "deviceWasRemoved";
    case Kind::lastSigner: return "lastSigner";
    case Kind::invalidKey: return "invalidKey";
    case Kind::invalidGrant: return "invalidGrant";
    case Kind::endpointKeyInUse: return "endpointKeyInUse";
  }
  // Reached only when kind holds a value outside the enumerators; the switch has no default, so
  // compilers can warn when a case is missing above.
  return "malformed";
}

}  // namespace halvern::trust_crypto
