#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/Bytes.hpp"
#include "trust-crypto/TrustFormatError.hpp"
#include "trust-crypto/WireValues.hpp"

namespace halvern::trust_crypto {

// A device's identity public key with its kind: for an app a raw 32-byte
// Ed25519 key, for a browser a 65-byte uncompressed X9.63 P-256 key. Only
// usable keys make an identity.
class TrustIdentity {
 public:
  // invalidField("identity") unless the bytes are a usable key of the kind.
  [[nodiscard]] static TrustResult<TrustIdentity> make(DeviceKind kind, base::ByteView bytes);
  // The key as Base64URL text; text that does not decode is invalidField("identity").
  [[nodiscard]] static TrustResult<TrustIdentity> fromBase64URL(DeviceKind kind, std::string_view text);

  [[nodiscard]] DeviceKind kind() const { return kind_; }
  [[nodiscard]] const base::Bytes& bytes() const { return bytes_; }

  // The first 8 bytes of SHA-256 over the kind's wire byte and the key.
  [[nodiscard]] base::Bytes deviceID() const;
  // deviceID as 16 lower-case hex digits.
  [[nodiscard]] std::string deviceIDHex() const;
  // The display code: "ABCD EF01" (9 characters).
  [[nodiscard]] std::string deviceCode() const;
  [[nodiscard]] std::string base64URL() const;

  // The display code of a 16-digit hex id (either case); no value for any
  // other text.
  [[nodiscard]] static std::optional<std::string> deviceCode(std::string_view deviceIDHex);

  bool operator==(const TrustIdentity&) const = default;

 private:
  TrustIdentity(DeviceKind kind, base::Bytes bytes) : kind_(kind), bytes_(std::move(bytes)) {}
  DeviceKind kind_;
  base::Bytes bytes_;
};

}  // namespace halvern::trust_crypto

template <>
struct std::hash<halvern::trust_crypto::TrustIdentity> {
  size_t operator()(const halvern::trust_crypto::TrustIdentity& id) const noexcept;
};
