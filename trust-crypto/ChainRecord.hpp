#pragma once

#include <cstdint>
#include <string_view>

#include "base/Bytes.hpp"
#include "trust-crypto/ChainError.hpp"
#include "trust-crypto/ChainPayload.hpp"
#include "trust-crypto/DeviceID.hpp"
#include "trust-crypto/Labels.hpp"

namespace halvern::trust_crypto {

// One signed record of a device chain. Body: format 1, kind, sequence,
// prevHash (raw), timestamp, the counted signer key, the payload; the
// encoding adds the counted signature. The signature (raw P-256, low-S)
// covers the 17-byte chain label (label and 0x00) followed by the body.
// Nothing is checked when a record is made; the chain judges it.
struct ChainRecord {
  static constexpr uint8_t formatVersion = 1;
  static constexpr std::string_view label = labels::deviceChain;

  uint64_t sequence = 0;
  base::Bytes prevHash;
  uint64_t timestamp = 0;  // the author's; the chain never reads it
  base::Bytes signerKey;
  ChainPayload payload;
  base::Bytes signature;

  // 32 zero bytes: the prevHash of a genesis record.
  [[nodiscard]] static const base::Bytes& zeroHash();
  // The chain label and its 0x00 byte, 17 bytes.
  [[nodiscard]] static const base::Bytes& signatureDomain();

  // A counted field over 65,535 bytes is left out entirely (count and
  // bytes), so writing never fails; such a record does not read back.
  [[nodiscard]] base::Bytes signedBytes() const;
  [[nodiscard]] base::Bytes encoded() const;
  // SHA-256 of encoded(): what the next record carries as prevHash.
  [[nodiscard]] base::Bytes hash() const;
  [[nodiscard]] DeviceID signerID() const { return DeviceID::of(signerKey); }
  // 64 bytes, low-S, a P-256 signer key, and valid over the label and body.
  [[nodiscard]] bool hasValidSignature() const;

  // Only malformed: "format N", "kind N", "trailing bytes", the reader's
  // error ("truncated") or a device id's length.
  [[nodiscard]] static ChainResult<ChainRecord> decode(base::ByteView bytes);

  bool operator==(const ChainRecord&) const = default;
};

}  // namespace halvern::trust_crypto
