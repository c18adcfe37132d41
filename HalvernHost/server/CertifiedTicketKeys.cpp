/*
 * Decides which ticket keys are accepted. update() checks a published list against the roots, and
 * admits() answers from the stored result alone; a key without a stored certificate is refused.
 */
#include "HalvernHost/server/CertifiedTicketKeys.hpp"

#include <algorithm>

#include "HalvernHost/server/detail/TimeMath.hpp"
#include "trust-crypto/Base64URL.hpp"
#include "trust-crypto/TicketKeyID.hpp"

namespace halvern::halvern_host::server {

void CertifiedTicketKeys::update(const TicketKeyList& list, const TicketRoots& roots) {
  for (const auto& revocation : list.revoked) {
    if (std::ranges::any_of(roots.keys(), [&](const Bytes& root) { return revocation.verify(root); })) {
      revoked.insert(revocation.kid);
    }
  }
  std::map<std::string, trust_crypto::TicketKeyCertificate> fresh;
  for (const PublishedTicketKey& key : list.keys) {
    // The certificate must name this very key, or one issued for another key could be stored under
    // this kid.
    if (!key.cert || key.cert->kid != key.kid || key.cert->publicKey != key.publicKey) continue;
    if (std::ranges::any_of(roots.keys(), [&](const Bytes& root) { return key.cert->verifiedKey(root).has_value(); })) {
      fresh.insert_or_assign(key.kid, *key.cert);
    }
  }
  certificates = std::move(fresh);
}

bool CertifiedTicketKeys::admits(ByteView publicKey, int64_t nowMicros) const {
  const std::string kid = trust_crypto::TicketKeyID::of(publicKey);
  // Tested first, so a revocation wins over a certificate that is still current.
  if (revoked.contains(kid)) return false;
  const auto it = certificates.find(kid);
  if (it == certificates.end()) return false;
  const auto bytes = trust_crypto::Base64URL::decode(it->second.publicKey);
  // A matching id is not enough; the certified bytes must equal the given key.
  if (!bytes || !std::ranges::equal(*bytes, publicKey)) return false;
  // isCurrent stays defined for any notBefore (the slack saturates).
  return it->second.isCurrent(detail::floorSeconds(nowMicros));
}

}  // namespace halvern::halvern_host::server
