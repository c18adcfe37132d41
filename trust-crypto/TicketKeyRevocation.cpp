/*
 * Makes and checks a root key's signed withdrawal of a ticket key. sign() and verify() share
 * signedBytes(), which covers every field but the signature, so altering root, kid or iat
 * afterwards makes verification fail. The time is signed but not judged here: verify() accepts
 * whatever iat the root signed.
 */
#include "trust-crypto/TicketKeyRevocation.hpp"

#include "trust-crypto/TicketKeyID.hpp"
#include "trust-crypto/detail/TextLines.hpp"

namespace halvern::trust_crypto {

using base::Bytes;
using base::ByteView;

Bytes TicketKeyRevocation::signedBytes(std::string_view root, std::string_view kid, int64_t iat) {
  return detail::joinLines({std::string(domain), std::string(root), std::string(kid), std::to_string(iat)});
}

Bytes TicketKeyRevocation::signedBytes() const { return signedBytes(root, kid, iat); }

TrustResult<TicketKeyRevocation> TicketKeyRevocation::sign(std::string_view kid, int64_t iat,
                                                           const Ed25519PrivateKey& rootKey) {
  // Without this test sign() could issue a revocation that verify() refuses.
  if (!TicketKeyID::isWellFormed(kid)) return std::unexpected(TrustFormatError::invalidField("kid"));
  TicketKeyRevocation revocation{TicketKeyID::of(rootKey.publicKey()), std::string(kid), iat, {}};
  auto signature = rootKey.sign(revocation.signedBytes());
  if (!signature) return std::unexpected(TrustFormatError::fromSigner(signature.error()));
  revocation.signature = std::move(*signature);
  return revocation;
}

bool TicketKeyRevocation::verify(ByteView rootPublicKey) const {
  if (!TicketKeyID::isWellFormed(root) || !TicketKeyID::isWellFormed(kid)) return false;
  // A revocation naming another root stops here, before any signature work.
  if (TicketKeyID::of(rootPublicKey) != root) return false;
  if (signature.size() != 64) return false;
  auto rootKey = Ed25519PublicKey::fromRaw(rootPublicKey);
  return rootKey && rootKey->verify(signedBytes(), signature);
}

}  // namespace halvern::trust_crypto
