/*
 * Builds, signs, encodes and decodes the signed device list. sign() and decode() both go through
 * make(), which checks the fields and writes body_, the bytes that signedMessage() and encoded()
 * use. After decoding, body_ is therefore written anew from the parsed values, and verify() tests
 * the signature over those bytes. Writer and reader must keep the same field order and widths; a
 * change to one alone breaks the round trip. A decoded list is only known to be well formed until
 * verify() returns true.
 */
#include "trust-crypto/TrustList.hpp"

#include "trust-crypto/Base64URL.hpp"
#include "trust-crypto/CanonicalDevice.hpp"
#include "trust-crypto/ConstantTime.hpp"
#include "trust-crypto/TextField.hpp"
#include "trust-crypto/WireValues.hpp"
#include "trust-crypto/detail/Signed.hpp"

namespace halvern::trust_crypto {

using viewer_protocol::ByteReader;
using base::Bytes;
using base::ByteView;
using viewer_protocol::ByteWriter;

namespace {

constexpr size_t kSignatureSize = 64;

// Adds one entry to the body, or fails with the field at fault; make() then drops the whole
// writer, so a partly written entry never reaches a list.
TrustResult<void> writeEntry(ByteWriter& w, const TrustList::Entry& e) {
  if (e.identity.kind() != e.device.kind) return std::unexpected(TrustFormatError::invalidField("kind"));
  if (e.voucher.size() != 8) return std::unexpected(TrustFormatError::invalidField("voucher"));
  // Decoding relies on this test too, through make(): readEntry accepts flag 1 for either kind,
  // and a browser entry then fails here.
  if (e.canApprove && e.identity.kind() == DeviceKind::browser) {
    return std::unexpected(TrustFormatError::invalidField("canApprove"));
  }
  if (auto ok = checkTextField(e.label, TrustList::maxLabelBytes, "label"); !ok) return ok;
  if (auto ok = writeCanonicalDevice(w, e.device); !ok) return ok;
  w.u16(static_cast<uint16_t>(e.identity.bytes().size()));
  w.raw(e.identity.bytes());
  if (auto ok = writeTextField(w, e.label, TrustList::maxLabelBytes, "label"); !ok) return ok;
  w.u64(e.addedAt);
  w.u8(wireValue(e.addedBy));
  w.raw(e.voucher);
  w.u8(e.canApprove ? 1 : 0);
  return {};
}

TrustResult<TrustList::Entry> readEntry(ByteReader& r) {
  auto device = readCanonicalDevice(r);
  if (!device) return std::unexpected(device.error());
  auto keyBytes = r.bytes16();
  if (!keyBytes) return std::unexpected(TrustFormatError::truncated());
  // The key is judged by the kind read with the device, so a decoded entry's two kinds agree and a
  // key unusable for that kind fails as "identity".
  auto identity = TrustIdentity::make(device->kind, *keyBytes);
  if (!identity) return std::unexpected(identity.error());
  auto label = readTextField(r, TrustList::maxLabelBytes, "label");
  if (!label) return std::unexpected(label.error());
  auto addedAt = r.u64();
  if (!addedAt) return std::unexpected(TrustFormatError::truncated());
  auto addedByByte = r.u8();
  if (!addedByByte) return std::unexpected(TrustFormatError::truncated());
  auto addedBy = trustAddedByFromWire(*addedByByte);
  if (!addedBy) return std::unexpected(addedBy.error());
  auto voucher = r.take(8);
  if (!voucher) return std::unexpected(TrustFormatError::truncated());
  auto flags = r.u8();
  if (!flags) return std::unexpected(TrustFormatError::truncated());
  // Values 2 to 255 are refused rather than read as true, since writing the entry back would turn
  // them into 1 and change the signed bytes.
  if (*flags > 1) return std::unexpected(TrustFormatError::invalidField("flags"));
  return TrustList::Entry{std::move(*device), std::move(*identity), std::move(*label), *addedAt, *addedBy,
                          std::move(*voucher), *flags == 1};
}

}  // namespace

TrustList::Entry TrustList::Entry::make(DeviceDescriptor device, TrustIdentity identity, std::string label,
                                        uint64_t addedAt, TrustAddedBy addedBy, std::optional<Bytes> voucher,
                                        bool canApprove) {
  // A voucher of any other length is kept as given; writeEntry refuses it when a list is made.
  return Entry{std::move(device), std::move(identity), std::move(label), addedAt,
               addedBy,           voucher.value_or(Bytes(8, 0)), canApprove};
}

TrustResult<TrustList> TrustList::make(std::string macID, Bytes hostID, Bytes dtlsFingerprint, uint64_t seq,
                                       uint64_t iat, TrustMode mode, std::vector<Entry> entries,
                                       Bytes signature) {
  if (auto ok = checkTextField(macID, maxMacIDBytes, "mac"); !ok) return std::unexpected(ok.error());
  if (hostID.size() != 32) return std::unexpected(TrustFormatError::invalidField("hostID"));
  // With no fingerprint the body carries a count of 0 and no bytes. Decoding relies on this test,
  // as it does not check the length itself.
  if (!dtlsFingerprint.empty() && dtlsFingerprint.size() != 32) {
    return std::unexpected(TrustFormatError::invalidField("dtlsFingerprint"));
  }
  // At most 32 entries keep the count written below within its one byte.
  if (entries.size() > maxEntries) return std::unexpected(TrustFormatError::tooLarge("entries"));
  if (signature.size() != kSignatureSize) return std::unexpected(TrustFormatError::invalidField("signature"));

  ByteWriter w(512);
  w.u8(version);
  if (auto ok = writeTextField(w, macID, maxMacIDBytes, "mac"); !ok) return std::unexpected(ok.error());
  w.raw(hostID);
  w.u16(static_cast<uint16_t>(dtlsFingerprint.size()));
  w.raw(dtlsFingerprint);
  w.u64(seq);
  w.u64(iat);
  w.u8(wireValue(mode));
  w.u8(static_cast<uint8_t>(entries.size()));
  for (const Entry& e : entries) {
    if (auto ok = writeEntry(w, e); !ok) return std::unexpected(ok.error());
  }

  // Every check has passed. The arguments are moved only now because the body was written from
  // them.
  TrustList list;
  list.macID_ = std::move(macID);
  list.hostID_ = std::move(hostID);
  list.dtlsFingerprint_ = std::move(dtlsFingerprint);
  list.seq_ = seq;
  list.iat_ = iat;
  list.mode_ = mode;
  list.entries_ = std::move(entries);
  list.signature_ = std::move(signature);
  list.body_ = std::move(w).bytes();
  return list;
}

TrustResult<TrustList> TrustList::sign(std::string macID, Bytes dtlsFingerprint, uint64_t seq, uint64_t iat,
                                       TrustMode mode, std::vector<Entry> entries,
                                       const Ed25519PrivateKey& hostKey) {
  // The body must exist before it can be signed, so make() runs first with 64 zero bytes, which
  // meet its signature length test.
  auto unsignedList = make(std::move(macID), hostKey.publicKey(), std::move(dtlsFingerprint), seq, iat, mode,
                           std::move(entries), Bytes(kSignatureSize, 0));
  if (!unsignedList) return unsignedList;
  auto signature = hostKey.sign(unsignedList->signedMessage());
  if (!signature) return std::unexpected(TrustFormatError::fromSigner(signature.error()));
  // The body does not depend on the signature: only the signature changes.
  unsignedList->signature_ = std::move(*signature);
  return unsignedList;
}

// The label ties the signature to this format, so a signature made under another label does not
// verify here.
Bytes TrustList::signedMessage() const { return detail::labelledMessage(domain, body_); }

Bytes TrustList::encoded() const { return detail::bodyThenSignature(body_, signature_); }

std::string TrustList::wire() const { return Base64URL::encode(encoded()); }

bool TrustList::verify(ByteView pinnedHostID) const {
  // The pin comes first: a list names its own hostID, so a signature that matches that key alone
  // proves nothing about which host made it.
  if (!ConstantTime::equal(hostID_, pinnedHostID)) return false;
  auto key = Ed25519PublicKey::fromRaw(hostID_);
  return key && key->verify(signedMessage(), signature_);
}

TrustResult<TrustList> TrustList::decode(ByteView bytes) {
  if (bytes.size() > maxWireBytes) return std::unexpected(TrustFormatError::tooLarge("list"));
  ByteReader r(bytes);
  auto versionByte = r.u8();
  if (!versionByte) return std::unexpected(TrustFormatError::truncated());
  if (*versionByte != version) return std::unexpected(TrustFormatError::unsupportedVersion(*versionByte));
  auto macID = readTextField(r, maxMacIDBytes, "mac");
  if (!macID) return std::unexpected(macID.error());
  auto hostID = r.take(32);
  if (!hostID) return std::unexpected(TrustFormatError::truncated());
  auto fingerprint = r.bytes16();
  if (!fingerprint) return std::unexpected(TrustFormatError::truncated());
  auto seq = r.u64();
  if (!seq) return std::unexpected(TrustFormatError::truncated());
  auto iat = r.u64();
  if (!iat) return std::unexpected(TrustFormatError::truncated());
  auto modeByte = r.u8();
  if (!modeByte) return std::unexpected(TrustFormatError::truncated());
  auto mode = trustModeFromWire(*modeByte);
  if (!mode) return std::unexpected(mode.error());
  auto count = r.u8();
  if (!count) return std::unexpected(TrustFormatError::truncated());
  // Bounds the reserve and the loop below: with at most 32 entries the uint8_t index cannot wrap.
  if (*count > maxEntries) return std::unexpected(TrustFormatError::tooLarge("entries"));
  std::vector<Entry> entries;
  entries.reserve(*count);
  for (uint8_t i = 0; i < *count; ++i) {
    auto entry = readEntry(r);
    if (!entry) return std::unexpected(entry.error());
    entries.push_back(std::move(*entry));
  }
  auto signature = r.take(kSignatureSize);
  if (!signature) return std::unexpected(TrustFormatError::truncated());
  // Extra bytes would be lost when make() writes the body anew, so they are refused, not ignored.
  if (!r.isAtEnd()) return std::unexpected(TrustFormatError::trailingBytes());
  return make(std::move(*macID), std::move(*hostID), std::move(*fingerprint), *seq, *iat, *mode,
              std::move(entries), std::move(*signature));
}

TrustResult<TrustList> TrustList::decodeWire(std::string_view text) {
  // Refuses long text before decoding it. 8,192 bytes are 2,730 groups of three and 2 bytes over,
  // so the limit is 2,730 × 4 + 3 = 10,923 characters without padding.
  if (text.size() > maxWireTextBytes) return std::unexpected(TrustFormatError::tooLarge("list"));
  auto bytes = Base64URL::decode(text);
  if (!bytes) return std::unexpected(TrustFormatError::invalidField("base64url"));
  return decode(*bytes);
}

}  // namespace halvern::trust_crypto
