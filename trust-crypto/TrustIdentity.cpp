/*
 * Admits a public key as an identity only after the test for its kind, then derives the device id,
 * display code and hash from the kind and key bytes. The chain runs from deviceID() to
 * deviceIDHex() to deviceCode(), so a change to the hashed input changes all three.
 */
#include "trust-crypto/TrustIdentity.hpp"

#include <cctype>

#include "trust-crypto/Base64URL.hpp"
#include "trust-crypto/Ed25519.hpp"
#include "trust-crypto/Hex.hpp"
#include "trust-crypto/P256.hpp"
#include "trust-crypto/Sha256.hpp"
#include "trust-crypto/WireValues.hpp"

namespace halvern::trust_crypto {

TrustResult<TrustIdentity> TrustIdentity::make(DeviceKind kind, base::ByteView bytes) {
  // Stays false for a kind outside both cases, so such a kind is refused too.
  bool usable = false;
  switch (kind) {
    case DeviceKind::app: usable = Ed25519PublicKey::isValid(bytes); break;
    case DeviceKind::browser: usable = P256PublicKey::fromX963(bytes).has_value(); break;
  }
  if (!usable) return std::unexpected(TrustFormatError::invalidField("identity"));
  return TrustIdentity(kind, base::Bytes(bytes.begin(), bytes.end()));
}

TrustResult<TrustIdentity> TrustIdentity::fromBase64URL(DeviceKind kind, std::string_view text) {
  auto bytes = Base64URL::decode(text);
  if (!bytes) return std::unexpected(TrustFormatError::invalidField("identity"));
  return make(kind, *bytes);
}

base::Bytes TrustIdentity::deviceID() const {
  const uint8_t kindByte = wireValue(kind_);
  const Sha256Digest digest = sha256({base::ByteView(&kindByte, 1), bytes_});
  return {digest.begin(), digest.begin() + 8};
}

std::string TrustIdentity::deviceIDHex() const { return Hex::encode(deviceID()); }

std::string TrustIdentity::deviceCode() const { return deviceCode(deviceIDHex()).value_or(""); }

std::string TrustIdentity::base64URL() const { return Base64URL::encode(bytes_); }

std::optional<std::string> TrustIdentity::deviceCode(std::string_view deviceIDHex) {
  if (deviceIDHex.size() != 16 || !Hex::decode(deviceIDHex)) return std::nullopt;
  std::string code;
  // Only the first 8 digits are shown, so different ids can share a code: "abcdef0123456789" gives
  // "ABCD EF01".
  for (size_t i = 0; i < 8; ++i) {
    if (i == 4) code += ' ';
    code += static_cast<char>(std::toupper(static_cast<unsigned char>(deviceIDHex[i])));
  }
  return code;
}

}  // namespace halvern::trust_crypto

size_t std::hash<halvern::trust_crypto::TrustIdentity>::operator()(
    const halvern::trust_crypto::TrustIdentity& id) const noexcept {
  // Uses the two members that equality compares, so equal identities hash alike; overflow wraps,
  // as size_t is unsigned.
  size_t h = static_cast<size_t>(id.kind());
  for (uint8_t b : id.bytes()) h = h * 131 + b;
  return h;
}
