#pragma once

#include <expected>
#include <vector>

#include "HalvernHost/server/PublishedTicketKey.hpp"
#include "HalvernHost/server/TicketFailure.hpp"
#include "base/Bytes.hpp"
#include "trust-crypto/TicketKeyRevocation.hpp"

namespace halvern::halvern_host::server {

using base::Bytes;
using base::ByteView;

// The account server's reply with its ticket keys (current key first) and
// root-signed revocations. A value.
struct TicketKeyList {
  static constexpr size_t maxKeys = 64;
  static constexpr size_t maxRevocations = 256;
  // Bounds checked on the raw reply before it is parsed.
  static constexpr size_t maxReplyBytes = 1 << 20;
  static constexpr int maxDepth = 16;

  std::vector<PublishedTicketKey> keys;
  std::vector<trust_crypto::TicketKeyRevocation> revoked;

  // Parses a reply: {"publicKey": text, "keys": [...]?, "revoked": [...]?}.
  // malformed for a reply over the size or depth bound, one that is not a
  // JSON object, has a key twice in one object, misses a required member or
  // has one of the wrong type. Entries past the first 64 keys and 256
  // revocations are dropped; a revocation whose signature does not decode
  // to 64 bytes is skipped, and a key whose certificate signature does not
  // loses its certificate. With no "keys" (or an empty array) the list is
  // the one key "publicKey", with its kid computed from its bytes.
  [[nodiscard]] static std::expected<TicketKeyList, TicketFailure> parse(base::ByteView reply);

  bool operator==(const TicketKeyList&) const = default;
};

}  // namespace halvern::halvern_host::server
