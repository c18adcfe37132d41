/*
 * Turns a statement's fields into one byte string, the body, and signs, encodes, parses and
 * verifies around it. Both sign and decode end in make, which checks the fields and stores the
 * serialised body in body_; signedMessage, encoded and id then read that stored copy. Incoming
 * text goes from decodeWire through decode to make, and outgoing text from encoded to wire.
 * Parsing does not verify: a decoded statement may carry a bad signature until hasValidSignature
 * is called. The write order in make and the read order in decode must change together, along with
 * version.
 */
#include "trust-crypto/TrustStatement.hpp"

#include "trust-crypto/Base64URL.hpp"
#include "trust-crypto/CanonicalDevice.hpp"
#include "trust-crypto/Hex.hpp"
#include "trust-crypto/SecureRandom.hpp"
#include "trust-crypto/Sha256.hpp"
#include "trust-crypto/TextField.hpp"
#include "trust-crypto/detail/Signed.hpp"

namespace halvern::trust_crypto {

using viewer_protocol::ByteReader;
using base::Bytes;
using base::ByteView;
using viewer_protocol::ByteWriter;

namespace {
constexpr size_t kSignatureSize = 64;
}

// The signature is checked for length alone, so success here says that the statement is well
// formed, not that it is authentic.
TrustResult<TrustStatement> TrustStatement::make(Operation operation, std::string macID, Bytes hostID,
                                                 DeviceDescriptor device, TrustIdentity identity, uint64_t iat,
                                                 Bytes nonce, Bytes signer, Bytes signature) {
  if (auto ok = checkTextField(macID, maxMacIDBytes, "mac"); !ok) return std::unexpected(ok.error());
  // decode has no empty check of its own and relies on this one.
  if (macID.empty()) return std::unexpected(TrustFormatError::invalidField("mac"));
  if (hostID.size() != 32) return std::unexpected(TrustFormatError::invalidField("hostID"));
  // The body stores the key bytes without a kind of their own, and decode interprets them by the
  // device's kind. A mismatch let through here would be read back as a different kind of identity.
  if (identity.kind() != device.kind) return std::unexpected(TrustFormatError::invalidField("kind"));
  if (nonce.size() != nonceSize) return std::unexpected(TrustFormatError::invalidField("nonce"));
  if (signer.size() != 32) return std::unexpected(TrustFormatError::invalidField("signer"));
  if (signature.size() != kSignatureSize) return std::unexpected(TrustFormatError::invalidField("signature"));

  ByteWriter w(256);
  w.u8(version);
  w.u8(static_cast<uint8_t>(operation));
  if (auto ok = writeTextField(w, macID, maxMacIDBytes, "mac"); !ok) return std::unexpected(ok.error());
  // The host ID, nonce and signer go in without a length because their sizes were checked above.
  // The identity's key bytes vary, so they get a 16-bit length, which decode reads with bytes16.
  w.raw(hostID);
  if (auto ok = writeCanonicalDevice(w, device); !ok) return std::unexpected(ok.error());
  w.u16(static_cast<uint16_t>(identity.bytes().size()));
  w.raw(identity.bytes());
  w.u64(iat);
  w.raw(nonce);
  w.raw(signer);

  // The fields are moved only now because the writer above still had to read them.
  TrustStatement s(std::move(identity));
  s.operation_ = operation;
  s.macID_ = std::move(macID);
  s.hostID_ = std::move(hostID);
  s.device_ = std::move(device);
  s.iat_ = iat;
  s.nonce_ = std::move(nonce);
  s.signer_ = std::move(signer);
  s.signature_ = std::move(signature);
  s.body_ = std::move(w).bytes();
  return s;
}

TrustResult<TrustStatement> TrustStatement::sign(std::string macID, Bytes hostID, DeviceDescriptor device,
                                                 TrustIdentity identity, uint64_t iat, std::optional<Bytes> nonce,
                                                 const Ed25519PrivateKey& signer) {
  if (!nonce) {
    Bytes fresh = secureRandomBytes(32);
    // A nonce passed in by the caller skips this and has its size checked in make.
    nonce = Bytes(fresh.begin(), fresh.begin() + nonceSize);
  }
  // The signature covers the body, and the body exists only after make. So 64 zero bytes stand in
  // to pass the size check until the real signature replaces them below.
  auto statement = make(Operation::add, std::move(macID), std::move(hostID), std::move(device), std::move(identity),
                        iat, std::move(*nonce), signer.publicKey(), Bytes(kSignatureSize, 0));
  if (!statement) return statement;
  auto signature = signer.sign(statement->signedMessage());
  if (!signature) return std::unexpected(TrustFormatError::fromSigner(signature.error()));
  statement->signature_ = std::move(*signature);  // the body does not cover it
  return statement;
}

Bytes TrustStatement::signedMessage() const { return detail::labelledMessage(domain, body_); }

Bytes TrustStatement::encoded() const { return detail::bodyThenSignature(body_, signature_); }

std::string TrustStatement::wire() const { return Base64URL::encode(encoded()); }

std::string TrustStatement::id() const {
  const Sha256Digest digest = sha256(body_);
  return Hex::encode(ByteView(digest.data(), 16));
}

bool TrustStatement::hasValidSignature() const {
  // make checks just the length of signer_, so 32 bytes that are no usable key get through
  // decoding and are turned down here, before any verification.
  auto key = Ed25519PublicKey::fromRaw(signer_);
  return key && key->verify(signedMessage(), signature_);
}

TrustResult<TrustStatement> TrustStatement::decode(ByteView bytes) {
  if (bytes.size() > maxWireBytes) return std::unexpected(TrustFormatError::tooLarge("statement"));
  ByteReader r(bytes);
  const auto truncated = [] { return std::unexpected(TrustFormatError::truncated()); };
  auto versionByte = r.u8();
  if (!versionByte) return truncated();
  // The version is settled before anything else is read, since the layout below belongs to this
  // version alone.
  if (*versionByte != version) return std::unexpected(TrustFormatError::unsupportedVersion(*versionByte));
  auto operationByte = r.u8();
  if (!operationByte) return truncated();
  // The final call passes Operation::add as a constant, so any other value has to be stopped here
  // or it would be turned into an add.
  if (*operationByte != static_cast<uint8_t>(Operation::add)) {
    return std::unexpected(TrustFormatError::unsupportedOperation(*operationByte));
  }
  auto macID = readTextField(r, maxMacIDBytes, "mac");
  if (!macID) return std::unexpected(macID.error());
  auto hostID = r.take(32);
  if (!hostID) return truncated();
  auto device = readCanonicalDevice(r);
  if (!device) return std::unexpected(device.error());
  auto keyBytes = r.bytes16();
  if (!keyBytes) return truncated();
  auto identity = TrustIdentity::make(device->kind, *keyBytes);
  if (!identity) return std::unexpected(identity.error());
  auto iat = r.u64();
  if (!iat) return truncated();
  auto nonce = r.take(nonceSize);
  if (!nonce) return truncated();
  auto signer = r.take(32);
  if (!signer) return truncated();
  auto signature = r.take(kSignatureSize);
  if (!signature) return truncated();
  // Leftover bytes would otherwise vanish silently, and encoded() would no longer give back what
  // was received.
  if (!r.isAtEnd()) return std::unexpected(TrustFormatError::trailingBytes());
  // make serialises the parsed values afresh, so body_, the id and the signature check rest on
  // this re-encoding and not on the received bytes.
  return make(Operation::add, std::move(*macID), std::move(*hostID), std::move(*device), std::move(*identity), *iat,
              std::move(*nonce), std::move(*signer), std::move(*signature));
}

TrustResult<TrustStatement> TrustStatement::decodeWire(std::string_view text) {
  // 1024 bytes are 341 groups of three (1364 characters) plus one byte (2 characters), which gives
  // 1366 without padding. Longer text is refused before any decoding work.
  if (text.size() > maxWireTextBytes) return std::unexpected(TrustFormatError::tooLarge("statement"));
  auto bytes = Base64URL::decode(text);
  if (!bytes) return std::unexpected(TrustFormatError::invalidField("base64url"));
  return decode(*bytes);
}

}  // namespace halvern::trust_crypto
