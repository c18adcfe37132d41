/*
 * Serialises chain records, parses them back and checks their signatures. The signed body is built
 * in one place and feeds both the encoding, which appends the signature, and the signature check;
 * the hash is then taken over the whole encoding. Writer and reader are separate code that must
 * agree on field order and on which fields carry a count, because a parsed record does not keep
 * its input bytes and is hashed and verified by writing it again.
 */
#include "trust-crypto/ChainRecord.hpp"

#include "trust-crypto/LowS.hpp"
#include "trust-crypto/P256.hpp"
#include "trust-crypto/Sha256.hpp"
#include "trust-crypto/detail/Signed.hpp"
#include "viewer-protocol/ByteReader.hpp"
#include "viewer-protocol/ByteWriter.hpp"

namespace halvern::trust_crypto {

using viewer_protocol::ByteReader;
using base::Bytes;
using base::ByteView;
using viewer_protocol::ByteWriter;

namespace {

// A counted field; one too long to count is written as nothing.
void counted(ByteWriter& w, ByteView bytes) { (void)w.bytes16(bytes); }

void writeEntry(ByteWriter& w, const DeviceEntry& e) {
  counted(w, e.identityKey);
  counted(w, e.endpointKey);
  w.u8(e.roles.rawValue);
  counted(w, base::asBytes(e.name));
}

// Visitor with one overload per payload type, so a new alternative does not compile until it is
// given a layout. Device ids go out raw because their length is fixed at 32 bytes; the endpoint
// key is counted.
struct PayloadWriter {
  ByteWriter& w;
  void operator()(const ChainPayload::Genesis& p) const { writeEntry(w, p.owner); }
  void operator()(const ChainPayload::AddDevice& p) const { writeEntry(w, p.entry); }
  void operator()(const ChainPayload::RemoveDevice& p) const { w.raw(p.device.bytes()); }
  void operator()(const ChainPayload::RotateEndpoint& p) const {
    w.raw(p.device.bytes());
    counted(w, p.endpointKey);
  }
  void operator()(const ChainPayload::Grant& p) const {
    w.raw(p.client.bytes());
    w.raw(p.host.bytes());
  }
  void operator()(const ChainPayload::RevokeGrant& p) const {
    w.raw(p.client.bytes());
    w.raw(p.host.bytes());
  }
};

ChainError fromWire(const viewer_protocol::WireError& e) { return ChainError::malformed(e.describe()); }

ChainResult<DeviceID> readID(ByteReader& r) {
  auto raw = r.view(32);
  if (!raw) return std::unexpected(fromWire(raw.error()));
  return DeviceID::fromRaw(*raw);
}

// Reads layout only; key form, empty roles and name length are judged when a chain takes the
// entry.
ChainResult<DeviceEntry> readEntry(ByteReader& r) {
  DeviceEntry e;
  auto identityKey = r.bytes16();
  if (!identityKey) return std::unexpected(fromWire(identityKey.error()));
  auto endpointKey = r.bytes16();
  if (!endpointKey) return std::unexpected(fromWire(endpointKey.error()));
  auto roles = r.u8();
  if (!roles) return std::unexpected(fromWire(roles.error()));
  auto name = r.string16();
  if (!name) return std::unexpected(fromWire(name.error()));
  return DeviceEntry{std::move(*identityKey), std::move(*endpointKey), DeviceRoles{*roles}, std::move(*name)};
}

// Expects a kind already limited to 1 to 6 by decode, as the default branch takes every number
// above 4: 5 becomes a Grant and anything else a RevokeGrant.
ChainResult<ChainPayload> readPayload(ByteReader& r, uint8_t kind) {
  switch (kind) {
    case 1:
    case 2: {
      auto entry = readEntry(r);
      if (!entry) return std::unexpected(entry.error());
      if (kind == 1) return ChainPayload{ChainPayload::Genesis{std::move(*entry)}};
      return ChainPayload{ChainPayload::AddDevice{std::move(*entry)}};
    }
    case 3: {
      auto id = readID(r);
      if (!id) return std::unexpected(id.error());
      return ChainPayload{ChainPayload::RemoveDevice{std::move(*id)}};
    }
    case 4: {
      auto id = readID(r);
      if (!id) return std::unexpected(id.error());
      auto key = r.bytes16();
      if (!key) return std::unexpected(fromWire(key.error()));
      return ChainPayload{ChainPayload::RotateEndpoint{std::move(*id), std::move(*key)}};
    }
    default: {
      auto client = readID(r);
      if (!client) return std::unexpected(client.error());
      auto host = readID(r);
      if (!host) return std::unexpected(host.error());
      if (kind == 5) return ChainPayload{ChainPayload::Grant{std::move(*client), std::move(*host)}};
      return ChainPayload{ChainPayload::RevokeGrant{std::move(*client), std::move(*host)}};
    }
  }
}

}  // namespace

const Bytes& ChainRecord::zeroHash() {
  static const Bytes zero(32, 0);
  return zero;
}

const Bytes& ChainRecord::signatureDomain() {
  static const Bytes domain = detail::labelledMessage(label, {});
  return domain;
}

// The signature field stays out, so a record can be built with an empty one, passed through here
// and then signed.
Bytes ChainRecord::signedBytes() const {
  ByteWriter w(256);
  w.u8(formatVersion);
  w.u8(payload.kind());
  w.u64(sequence);
  w.raw(prevHash);
  w.u64(timestamp);
  counted(w, signerKey);
  std::visit(PayloadWriter{w}, payload.value);
  return std::move(w).bytes();
}

Bytes ChainRecord::encoded() const {
  ByteWriter w(64);
  w.raw(signedBytes());
  counted(w, signature);
  return std::move(w).bytes();
}

// The signature is part of the hashed bytes, so the next record's prevHash pins this signature as
// well as the body.
Bytes ChainRecord::hash() const { return toBytes(sha256(encoded())); }

bool ChainRecord::hasValidSignature() const {
  // If (r, s) is a valid ECDSA signature, (r, n - s) is valid too. Taking only the low form stops
  // a signature from being swapped for its twin, which would give the same body another hash.
  if (signature.size() != 64 || !LowS::isLow(signature)) return false;
  auto key = P256PublicKey::fromX963(signerKey);
  if (!key) return false;
  const Bytes body = signedBytes();
  return key->verify(detail::labelledMessage(label, body), signature);
}

ChainResult<ChainRecord> ChainRecord::decode(ByteView bytes) {
  ByteReader r(bytes);
  auto format = r.u8();
  if (!format) return std::unexpected(fromWire(format.error()));
  // signedBytes writes the constant rather than a stored number, so a record of another format
  // could not be reproduced for hashing.
  if (*format != formatVersion) return std::unexpected(ChainError::malformed("format " + std::to_string(*format)));
  auto kind = r.u8();
  if (!kind) return std::unexpected(fromWire(kind.error()));
  if (*kind < 1 || *kind > 6) return std::unexpected(ChainError::malformed("kind " + std::to_string(*kind)));
  ChainRecord record;
  auto sequence = r.u64();
  if (!sequence) return std::unexpected(fromWire(sequence.error()));
  auto prevHash = r.take(32);
  if (!prevHash) return std::unexpected(fromWire(prevHash.error()));
  auto timestamp = r.u64();
  if (!timestamp) return std::unexpected(fromWire(timestamp.error()));
  auto signerKey = r.bytes16();
  if (!signerKey) return std::unexpected(fromWire(signerKey.error()));
  auto payload = readPayload(r, *kind);
  if (!payload) return std::unexpected(payload.error());
  auto signature = r.bytes16();
  if (!signature) return std::unexpected(fromWire(signature.error()));
  // Extra bytes would be lost when the record is encoded again, so its hash would not match the
  // input.
  if (!r.isAtEnd()) return std::unexpected(ChainError::malformed("trailing bytes"));
  record.sequence = *sequence;
  record.prevHash = std::move(*prevHash);
  record.timestamp = *timestamp;
  record.signerKey = std::move(*signerKey);
  record.payload = std::move(*payload);
  record.signature = std::move(*signature);
  return record;
}

}  // namespace halvern::trust_crypto
