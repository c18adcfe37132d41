#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "trust-crypto/Ed25519.hpp"
#include "trust-crypto/Labels.hpp"
#include "trust-crypto/TrustFormatError.hpp"
#include "trust-crypto/TrustIdentity.hpp"
#include "trust-crypto/WireValues.hpp"

namespace halvern::trust_crypto {

// A trusted device's signed word that a new device should be added to a
// Mac's trusted devices. Binary form: the body, then the 64-byte signature;
// text form: Base64URL of that. The signature covers the label, one 0x00
// byte and the body. Whether the signer may vouch is the store's question.
class TrustStatement {
 public:
  enum class Operation : uint8_t { add = 1 };

  static constexpr std::string_view domain = labels::trustStatement;
  static constexpr uint8_t version = 1;
  static constexpr size_t maxWireBytes = 1024;
  static constexpr size_t maxWireTextBytes = 1366;  // Base64URL of maxWireBytes
  static constexpr size_t maxMacIDBytes = 64;
  static constexpr size_t nonceSize = 16;

  // Checks every field (first failure wins) and computes the body.
  [[nodiscard]] static TrustResult<TrustStatement> make(Operation operation, std::string macID,
                                                        base::Bytes hostID, DeviceDescriptor device,
                                                        TrustIdentity identity, uint64_t iat,
                                                        base::Bytes nonce, base::Bytes signer,
                                                        base::Bytes signature);
  // Signs with the vouching device's key; without a nonce, 16 fresh random bytes.
  [[nodiscard]] static TrustResult<TrustStatement> sign(std::string macID, base::Bytes hostID,
                                                        DeviceDescriptor device, TrustIdentity identity, uint64_t iat,
                                                        std::optional<base::Bytes> nonce,
                                                        const Ed25519PrivateKey& signer);

  [[nodiscard]] static TrustResult<TrustStatement> decode(base::ByteView bytes);
  [[nodiscard]] static TrustResult<TrustStatement> decodeWire(std::string_view text);

  [[nodiscard]] base::Bytes encoded() const;
  [[nodiscard]] std::string wire() const;
  // The first 16 bytes of SHA-256 of the body as 32 hex digits; the
  // signature does not enter it.
  [[nodiscard]] std::string id() const;
  // Whether signer is a usable key and signed this statement.
  [[nodiscard]] bool hasValidSignature() const;

  [[nodiscard]] Operation operation() const { return operation_; }
  [[nodiscard]] const std::string& macID() const { return macID_; }
  [[nodiscard]] const base::Bytes& hostID() const { return hostID_; }
  [[nodiscard]] const DeviceDescriptor& device() const { return device_; }
  [[nodiscard]] const TrustIdentity& identity() const { return identity_; }
  [[nodiscard]] uint64_t iat() const { return iat_; }
  [[nodiscard]] const base::Bytes& nonce() const { return nonce_; }
  [[nodiscard]] const base::Bytes& signer() const { return signer_; }
  [[nodiscard]] const base::Bytes& signature() const { return signature_; }
  [[nodiscard]] const base::Bytes& body() const { return body_; }
  [[nodiscard]] base::Bytes signedMessage() const;

  bool operator==(const TrustStatement&) const = default;

 private:
  explicit TrustStatement(TrustIdentity identity) : identity_(std::move(identity)) {}
  Operation operation_ = Operation::add;
  std::string macID_;
  base::Bytes hostID_;
  DeviceDescriptor device_;
  TrustIdentity identity_;
  uint64_t iat_ = 0;
  base::Bytes nonce_;
  base::Bytes signer_;
  base::Bytes signature_;
  base::Bytes body_;
};

}  // namespace halvern::trust_crypto
