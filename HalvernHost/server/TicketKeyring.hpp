#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "HalvernHost/server/TicketKeyList.hpp"
#include "base/Bytes.hpp"
#include "base/Json.hpp"
#include "trust-crypto/Ed25519.hpp"

namespace halvern::halvern_host::server {

using base::Bytes;
using base::ByteView;

// The pinned ticket-signing keys. The first key list seen gives one key;
// after that a new key is taken only when the newest pinned key signed its
// rotation message, and a replaced key stays usable for one overlap hour.
// A value: it takes no lock and reads no clock (times are wall-clock µs
// since 1970 from the caller), and it never logs.
class TicketKeyring {
 public:
  enum class UpdateResult : uint8_t { unchanged, extended, refused };

  static constexpr int64_t overlapMicros = 3'600'000'000;  // 3,600 s

  struct Pinned {
    std::string kid;                        // 16 lower-case hex digits
    Bytes publicKey;                        // raw Ed25519, 32 bytes
    std::optional<int64_t> retiresAt;       // set once a newer key follows
    std::optional<Bytes> signature;         // by the key before, over this key's rotation message

    // The platform key of publicKey, or none when the bytes are not a
    // usable Ed25519 key. Made once when the keyring pins the key.
    [[nodiscard]] std::optional<trust_crypto::Ed25519PublicKey> verifyingKey() const;

    // Field by field; the platform key is not compared.
    bool operator==(const Pinned& other) const {
      return kid == other.kid && publicKey == other.publicKey && retiresAt == other.retiresAt &&
             signature == other.signature;
    }

    // The platform key made when the keyring pinned this key; used only
    // while it still matches publicKey.
    std::optional<trust_crypto::Ed25519PublicKey> cachedKey;
  };

  TicketKeyring() = default;
  // One key, neither retiring nor signed.
  explicit TicketKeyring(const trust_crypto::Ed25519PublicKey& publicKey);

  // Pins on first use: the list's first key when it is usable (its text
  // decodes strictly to 32 bytes whose kid matches and which form a valid
  // key); none otherwise. Its signedBy, signature and certificate are unused.
  [[nodiscard]] static std::optional<TicketKeyring> trusting(const TicketKeyList& list);

  // Drops keys whose retirement time has come, follows every rotation the
  // newest key signed (exactly one candidate at each step), and reports
  // whether the list's current (first) key is pinned: unchanged or extended
  // when it is, refused when it is not. A refused list pins nothing that a
  // pinned key did not sign; the pruning and rotations followed are kept.
  [[nodiscard]] UpdateResult update(const TicketKeyList& list, int64_t nowMicros);

  // The key for a ticket's kid at now: the oldest key with that kid whose
  // retiresAt is absent or later than now; without a kid, the newest key.
  [[nodiscard]] std::optional<trust_crypto::Ed25519PublicKey> key(const std::optional<std::string>& kid,
                                                                  int64_t nowMicros) const;
  [[nodiscard]] std::optional<std::string> newestKid() const;
  [[nodiscard]] bool isUnknown(std::string_view kid) const;
  // Every key's bytes match its kid and each key but the first carries a
  // valid signature by the key before it. False for an empty keyring.
  [[nodiscard]] bool chainIsIntact() const;
  // One line per key, "kid publicKey retiresAt signature" (base64url
  // without padding, whole seconds since 1970 rounded toward the past, "-"
  // when absent), joined by single newlines.
  [[nodiscard]] Bytes sealedBytes() const;

  // The label "halvern/ticket-key/v1", a newline, the kid, a newline and
  // the key's base64url text, with no newline at the end.
  [[nodiscard]] static Bytes rotationMessage(std::string_view kid, std::string_view publicKey);
  // Lower-case hex of the first 8 bytes of SHA-256 of the raw key.
  [[nodiscard]] static std::string kid(ByteView publicKey);

  // The vault's form: {"keys":[{"kid","publicKey","retiresAt"?,"signature"?}]}
  // with bytes as padded standard base64 and times as seconds since
  // 2001-01-01 UTC (a floating-point number).
  [[nodiscard]] base::Json toJson() const;
  [[nodiscard]] static base::JsonResult<TicketKeyring> fromJson(const base::Json& json);

  [[nodiscard]] const std::vector<Pinned>& keys() const { return keys_; }
  [[nodiscard]] std::vector<Pinned>& keys() { return keys_; }

  bool operator==(const TicketKeyring&) const = default;

 private:
  std::vector<Pinned> keys_;  // oldest first; the last is the newest
};

}  // namespace halvern::halvern_host::server
