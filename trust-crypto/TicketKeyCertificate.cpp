/*
 * Issues certificates in which a root key vouches for a ticket key, and tests them again. sign()
 * and verifiedKey() build the signed text through the same signedBytes(), so a change to its lines
 * or their order invalidates signatures already made. verifiedKey() tests only the form and length
 * of the lifetime; whether a given time falls within it is a separate question for isCurrent().
 */
#include "trust-crypto/TicketKeyCertificate.hpp"

#include <limits>

#include "trust-crypto/Base64URL.hpp"
#include "trust-crypto/TicketKeyID.hpp"
#include "trust-crypto/detail/TextLines.hpp"

namespace halvern::trust_crypto {

using base::Bytes;
using base::ByteView;

namespace {

bool validLifetime(int64_t notBefore, int64_t notAfter) {
  // notBefore ≥ 0 and notBefore < notAfter keep the difference in range.
  return notBefore >= 0 && notBefore < notAfter && notAfter - notBefore <= TicketKeyCertificate::maxLifetime;
}

}  // namespace

Bytes TicketKeyCertificate::signedBytes(std::string_view root, std::string_view kid, std::string_view publicKey,
                                        int64_t notBefore, int64_t notAfter) {
  return detail::joinLines({std::string(domain), std::string(root), std::string(kid), std::string(publicKey),
                            std::to_string(notBefore), std::to_string(notAfter)});
}

Bytes TicketKeyCertificate::signedBytes() const { return signedBytes(root, kid, publicKey, notBefore, notAfter); }

TrustResult<TicketKeyCertificate> TicketKeyCertificate::sign(ByteView ticketKey, int64_t notBefore, int64_t notAfter,
                                                             const Ed25519PrivateKey& rootKey) {
  if (ticketKey.size() != 32) return std::unexpected(TrustFormatError::invalidField("publicKey"));
  if (!validLifetime(notBefore, notAfter)) return std::unexpected(TrustFormatError::invalidField("lifetime"));
  // The signature starts empty and is filled in below; signedBytes() leaves it out, so the text
  // signed here is the text checked later.
  TicketKeyCertificate cert{TicketKeyID::of(rootKey.publicKey()), TicketKeyID::of(ticketKey),
                            Base64URL::encode(ticketKey), notBefore, notAfter, {}};
  auto signature = rootKey.sign(cert.signedBytes());
  if (!signature) return std::unexpected(TrustFormatError::fromSigner(signature.error()));
  cert.signature = std::move(*signature);
  return cert;
}

std::optional<Bytes> TicketKeyCertificate::verifiedKey(ByteView rootPublicKey) const {
  // Well-formed kids hold no "\n", so neither can shift the lines of the signed text.
  if (!TicketKeyID::isWellFormed(root) || !TicketKeyID::isWellFormed(kid)) return std::nullopt;
  if (TicketKeyID::of(rootPublicKey) != root) return std::nullopt;
  auto key = Base64URL::decode(publicKey);
  // The kid is computed again from the decoded key, so a certificate cannot pair one key's bytes
  // with another key's kid.
  if (!key || key->size() != 32 || TicketKeyID::of(*key) != kid) return std::nullopt;
  if (signature.size() != 64) return std::nullopt;
  auto rootKey = Ed25519PublicKey::fromRaw(rootPublicKey);
  if (!rootKey || !rootKey->verify(signedBytes(), signature)) return std::nullopt;
  if (!validLifetime(notBefore, notAfter)) return std::nullopt;
  return key;
}

// The slack applies to the start only: with notBefore 10,000 and notAfter 20,000, t from 6,400 to
// 20,000 is current.
bool TicketKeyCertificate::isCurrent(int64_t t) const {
  // Below the lowest value the slack cannot widen further: the bound is met.
  const bool afterStart =
      notBefore < std::numeric_limits<int64_t>::min() + clockSlack || t >= notBefore - clockSlack;
  return afterStart && t <= notAfter;
}

}  // namespace halvern::trust_crypto
