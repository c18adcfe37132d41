#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "HalvernHost/server/TicketKeyList.hpp"
#include "HalvernHost/server/TicketRoots.hpp"
#include "trust-crypto/TicketKeyCertificate.hpp"

#include "base/Bytes.hpp"

namespace halvern::halvern_host::server {

using base::Bytes;
using base::ByteView;

// The ticket keys a built-in root vouches for, and the ids of keys a root
// revoked. A value; it reads no clock (times are wall-clock µs since 1970).
struct CertifiedTicketKeys {
  std::map<std::string, trust_crypto::TicketKeyCertificate> certificates;  // by kid
  std::set<std::string> revoked;  // only grows

  // Adds the kid of every revocation a root verifies, then replaces the
  // certificates by those of this list that a root verifies (matching the
  // key's kid and text); certificates the list no longer carries are gone.
  void update(const TicketKeyList& list, const TicketRoots& roots);
  // Adds revoked key ids kept from an earlier run.
  template <typename Range>
  void remember(const Range& revokedIDs) {
    for (const auto& id : revokedIDs) revoked.insert(std::string(id));
  }
  // Whether the raw key is not revoked, has a certificate for exactly these
  // bytes, and now (in whole seconds, rounded toward the past) lies from an
  // hour before notBefore through notAfter.
  [[nodiscard]] bool admits(ByteView publicKey, int64_t nowMicros) const;

  bool operator==(const CertifiedTicketKeys&) const = default;
};

}  // namespace halvern::halvern_host::server
