#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "HalvernHost/server/CertifiedTicketKeys.hpp"
#include "HalvernHost/server/GrantRecord.hpp"
#include "HalvernHost/server/OwnerAccount.hpp"
#include "HalvernHost/server/Ticket.hpp"
#include "HalvernHost/server/TicketKeyring.hpp"
#include "HalvernHost/server/TicketRoots.hpp"

#include "base/Bytes.hpp"

namespace halvern::halvern_host::server {

using base::Bytes;
using base::ByteView;

// Checks a session ticket token for this Mac, this account, this viewer
// and the current time against the pinned keys and, while roots are set,
// their certificates. A plain value, copied freely: it keeps no state
// between calls, logs nothing, and any number of threads may verify with
// their copies at once. Times are wall-clock µs since 1970.
//
// The token is base64url(payload) "." base64url(signature), the signature
// covering the payload bytes alone. Before the signature is checked the
// payload only passes bounded pre-checks (token length, strict base64url,
// a flat JSON object of at most 26 scalar members with no key twice) that
// yield its kid; it is decoded as a ticket only once the signature holds.
struct TicketVerifier {
  static constexpr size_t maxTokenLength = 8'192;

  TicketKeyring keys;
  std::string macID;
  int64_t skew = 30'000'000;      // µs past exp that a ticket still passes
  int64_t maxAhead = 120'000'000;  // µs that exp may lie ahead
  OwnerAccount owner = OwnerAccount::unknown();
  std::shared_ptr<const GrantRecord> grants;  // none: every guest ticket is notApproved
  TicketRoots roots;                          // empty: certification is not required
  CertifiedTicketKeys certified;

  TicketVerifier(TicketKeyring keys, std::string macID, OwnerAccount owner,
                 std::shared_ptr<const GrantRecord> grants = nullptr);
  TicketVerifier(const trust_crypto::Ed25519PublicKey& publicKey, std::string macID, OwnerAccount owner,
                 std::shared_ptr<const GrantRecord> grants = nullptr);
  // malformed when the text is not strict base64url or not a usable
  // Ed25519 key.
  [[nodiscard]] static std::expected<TicketVerifier, TicketFailure> fromPublicKeyBase64URL(
      std::string_view publicKey, std::string macID, OwnerAccount owner,
      std::shared_ptr<const GrantRecord> grants = nullptr);

  // A native viewer's ticket: its clientKey must be the hex of peerKey.
  [[nodiscard]] std::expected<Ticket, TicketFailure> verify(std::string_view token, ByteView peerKey,
                                                            int64_t nowMicros) const;
  // A browser's ticket: its fingerprint must name the same digest.
  [[nodiscard]] std::expected<Ticket, TicketFailure> verify(std::string_view token, std::string_view fingerprint,
                                                            int64_t nowMicros) const;
  // Every check but the peer proof.
  [[nodiscard]] std::expected<Ticket, TicketFailure> verify(std::string_view token, int64_t nowMicros) const;

  // "sha-256 " (any case) and 32 colon-separated pairs of hex digits.
  [[nodiscard]] static bool isSHA256(std::string_view fingerprint);
  // Both well formed and naming the same digest; case and separators aside.
  [[nodiscard]] static bool sameFingerprint(std::string_view a, std::string_view b);
  // Lower case, with every ":" and space removed.
  [[nodiscard]] static std::string normalizeFingerprint(std::string_view fingerprint);

 private:
  struct PeerProof;
  [[nodiscard]] std::expected<Ticket, TicketFailure> check(std::string_view token, const PeerProof& proof,
                                                           int64_t nowMicros) const;
};

}  // namespace halvern::halvern_host::server
