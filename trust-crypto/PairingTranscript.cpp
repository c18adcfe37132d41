/*
 * Builds the byte strings that the two sides of a pairing must produce identically, since any
 * differing byte changes the code derived from them. Each builder writes its label, the approving
 * side's key, the fields of its own situation, the device block, and last the commitment and
 * nonces; the shared helpers keep these parts alike in all three. The first field that fails its
 * check ends the build with an error, and the partly written bytes are dropped.
 */
#include "trust-crypto/PairingTranscript.hpp"

#include "trust-crypto/CanonicalDevice.hpp"
#include "trust-crypto/Hex.hpp"
#include "trust-crypto/TextField.hpp"

namespace halvern::trust_crypto {

using base::Bytes;
using base::ByteView;
using viewer_protocol::ByteWriter;

namespace {

constexpr size_t kKeySize = 32;

// The labels differ between the three situations, so a transcript of one kind cannot equal one of
// another even when the remaining fields agree.
void writeLabel(ByteWriter& w, std::string_view label) {
  w.raw(base::asBytes(label));
  w.u8(0x00);
}

// The count is always 32, as other lengths are refused first; the field name goes into the error
// so that the caller can tell which key was wrong.
TrustResult<void> writeKey32(ByteWriter& w, ByteView key, const char* field) {
  if (key.size() != kKeySize) return std::unexpected(TrustFormatError::invalidField(field));
  w.u16(kKeySize);
  w.raw(key);
  return {};
}

TrustResult<void> writeDeviceBlock(ByteWriter& w, const DeviceDescriptor& device, const TrustIdentity& identity) {
  // The kind is held by both the descriptor and the identity; a mismatch is refused before
  // anything of the block is written.
  if (identity.kind() != device.kind) return std::unexpected(TrustFormatError::invalidField("kind"));
  if (auto ok = writeCanonicalDevice(w, device); !ok) return ok;
  w.u16(static_cast<uint16_t>(identity.bytes().size()));
  w.raw(identity.bytes());
  return {};
}

// commit, then the two nonces, 32 bytes each.
TrustResult<void> writeTail(ByteWriter& w, ByteView commit, ByteView nonceA, ByteView nonceB) {
  // These three parts carry no counts, so their exact sizes are what keeps the boundaries between
  // them fixed.
  if (commit.size() != 32) return std::unexpected(TrustFormatError::invalidField("commit"));
  if (nonceA.size() != 32 || nonceB.size() != 32) return std::unexpected(TrustFormatError::invalidField("nonce"));
  w.raw(commit);
  // The order matters: the approving side's nonce goes first and the new device's second, and
  // swapping them on one side gives a different code.
  w.raw(nonceA);
  w.raw(nonceB);
  return {};
}

}  // namespace

TrustResult<Bytes> PairingTranscript::atMac(ByteView macIdentity, const DeviceDescriptor& device,
                                            const TrustIdentity& identity, ByteView commit, ByteView nonceMac,
                                            ByteView nonceDevice) {
  ByteWriter w(256);
  writeLabel(w, atMacDomain);
  if (auto ok = writeKey32(w, macIdentity, "macIdentity"); !ok) return std::unexpected(ok.error());
  if (auto ok = writeDeviceBlock(w, device, identity); !ok) return std::unexpected(ok.error());
  if (auto ok = writeTail(w, commit, nonceMac, nonceDevice); !ok) return std::unexpected(ok.error());
  return std::move(w).bytes();
}

TrustResult<Bytes> PairingTranscript::guest(ByteView macIdentity, std::string_view grant,
                                            const DeviceDescriptor& device, const TrustIdentity& identity,
                                            ByteView commit, ByteView nonceMac, ByteView nonceDevice) {
  // The decoded bytes are discarded; decoding only proves that all 32 characters are hex digits.
  // The text itself is written below, so both sides must hold the grant in the same case.
  if (grant.size() != 32 || !Hex::decode(grant)) return std::unexpected(TrustFormatError::invalidField("grant"));
  ByteWriter w(256);
  writeLabel(w, guestDomain);
  if (auto ok = writeKey32(w, macIdentity, "macIdentity"); !ok) return std::unexpected(ok.error());
  w.u16(static_cast<uint16_t>(grant.size()));
  w.raw(base::asBytes(grant));
  if (auto ok = writeDeviceBlock(w, device, identity); !ok) return std::unexpected(ok.error());
  if (auto ok = writeTail(w, commit, nonceMac, nonceDevice); !ok) return std::unexpected(ok.error());
  return std::move(w).bytes();
}

TrustResult<Bytes> PairingTranscript::fromDevice(ByteView approverIdentity, std::string_view targetMac,
                                                 const DeviceDescriptor& device, const TrustIdentity& identity,
                                                 const std::vector<PairingPin>& pins, ByteView commit,
                                                 ByteView nonceApprover, ByteView nonceDevice) {
  // The limit also keeps the number of pins within the single byte that carries it below.
  if (pins.size() > maxPins) return std::unexpected(TrustFormatError::tooLarge("pins"));
  ByteWriter w(512);
  writeLabel(w, fromDeviceDomain);
  if (auto ok = writeKey32(w, approverIdentity, "approverIdentity"); !ok) return std::unexpected(ok.error());
  if (auto ok = writeTextField(w, targetMac, maxMacIDBytes, "targetMac"); !ok) return std::unexpected(ok.error());
  if (auto ok = writeDeviceBlock(w, device, identity); !ok) return std::unexpected(ok.error());
  w.u8(static_cast<uint8_t>(pins.size()));
  // Pins are written in the order given, neither sorted nor stripped of duplicates, so both sides
  // must list them in the same order.
  for (const PairingPin& pin : pins) {
    if (auto ok = writeTextField(w, pin.macID, maxMacIDBytes, "pin.macID"); !ok) return std::unexpected(ok.error());
    if (pin.hostID.size() != kKeySize) return std::unexpected(TrustFormatError::invalidField("pin.hostID"));
    // Written without a count, unlike the approver's key; the size check just above fixes its
    // length.
    w.raw(pin.hostID);
    if (pin.macFingerprint) {
      if (pin.macFingerprint->size() != 32) return std::unexpected(TrustFormatError::invalidField("pin.macFingerprint"));
      w.u16(32);
      w.raw(*pin.macFingerprint);
    } else {
      // An unknown fingerprint is a bare zero count, so it stays distinct from a known one, which
      // has the count 32 and its bytes.
      w.u16(0);
    }
  }
  if (auto ok = writeTail(w, commit, nonceApprover, nonceDevice); !ok) return std::unexpected(ok.error());
  return std::move(w).bytes();
}

}  // namespace halvern::trust_crypto
