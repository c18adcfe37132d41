#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trust-crypto/Ed25519.hpp"
#include "trust-crypto/Labels.hpp"
#include "trust-crypto/TrustAddedBy.hpp"
#include "trust-crypto/TrustFormatError.hpp"
#include "trust-crypto/TrustIdentity.hpp"
#include "trust-crypto/WireValues.hpp"

namespace halvern::trust_crypto {

// The Mac's list of trusted devices, signed with its Ed25519 host key.
// Binary form: the body, then the 64-byte signature; text form: Base64URL of
// that. The signature covers the label, one 0x00 byte and the body.
// Decoding checks the format only; verify() checks the signature.
class TrustList {
 public:
  struct Entry {
    DeviceDescriptor device;
    TrustIdentity identity;    // its kind must equal device.kind
    std::string label;         // at most 64 bytes
    uint64_t addedAt = 0;      // seconds since 1970
    TrustAddedBy addedBy = TrustAddedBy::atMac;
    base::Bytes voucher = base::Bytes(8, 0);  // vouching device id, zeros for none
    bool canApprove = false;   // only an app device may approve

    // An absent voucher becomes 8 zero bytes; nothing else is checked here.
    [[nodiscard]] static Entry make(DeviceDescriptor device, TrustIdentity identity, std::string label,
                                    uint64_t addedAt, TrustAddedBy addedBy,
                                    std::optional<base::Bytes> voucher, bool canApprove);

    bool operator==(const Entry&) const = default;
  };

  static constexpr std::string_view domain = labels::trustList;
  static constexpr uint8_t version = 1;
  static constexpr size_t maxEntries = 32;
  static constexpr size_t maxLabelBytes = 64;
  static constexpr size_t maxMacIDBytes = 64;
  static constexpr size_t maxWireBytes = 8192;
  static constexpr size_t maxWireTextBytes = 10923;  // Base64URL of maxWireBytes

  // Checks every field (first failure wins) and computes the body.
  [[nodiscard]] static TrustResult<TrustList> make(std::string macID, base::Bytes hostID,
                                                   base::Bytes dtlsFingerprint, uint64_t seq,
                                                   uint64_t iat, TrustMode mode, std::vector<Entry> entries,
                                                   base::Bytes signature);
  // Makes and signs a list; hostID is the host key's public key.
  [[nodiscard]] static TrustResult<TrustList> sign(std::string macID, base::Bytes dtlsFingerprint,
                                                   uint64_t seq, uint64_t iat, TrustMode mode,
                                                   std::vector<Entry> entries, const Ed25519PrivateKey& hostKey);

  [[nodiscard]] static TrustResult<TrustList> decode(base::ByteView bytes);
  [[nodiscard]] static TrustResult<TrustList> decodeWire(std::string_view text);

  [[nodiscard]] base::Bytes encoded() const;
  [[nodiscard]] std::string wire() const;
  // Whether hostID is the pinned id, a usable key, and signed this list.
  [[nodiscard]] bool verify(base::ByteView pinnedHostID) const;

  [[nodiscard]] const std::string& macID() const { return macID_; }
  [[nodiscard]] const base::Bytes& hostID() const { return hostID_; }
  [[nodiscard]] const base::Bytes& dtlsFingerprint() const { return dtlsFingerprint_; }
  [[nodiscard]] uint64_t seq() const { return seq_; }
  [[nodiscard]] uint64_t iat() const { return iat_; }
  [[nodiscard]] TrustMode mode() const { return mode_; }
  [[nodiscard]] const std::vector<Entry>& entries() const { return entries_; }
  [[nodiscard]] const base::Bytes& signature() const { return signature_; }
  [[nodiscard]] const base::Bytes& body() const { return body_; }
  // The label, one 0x00 byte, the body.
  [[nodiscard]] base::Bytes signedMessage() const;

  bool operator==(const TrustList&) const = default;

 private:
  TrustList() = default;
  std::string macID_;
  base::Bytes hostID_;
  base::Bytes dtlsFingerprint_;
  uint64_t seq_ = 0;
  uint64_t iat_ = 0;
  TrustMode mode_ = TrustMode::observe;
  std::vector<Entry> entries_;
  base::Bytes signature_;
  base::Bytes body_;
};

}  // namespace halvern::trust_crypto
