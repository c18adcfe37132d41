#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "trust-crypto/Ed25519.hpp"
#include "trust-crypto/Labels.hpp"
#include "trust-crypto/TrustFormatError.hpp"

namespace halvern::trust_crypto {

// A root key's signed statement that a ticket key is valid from notBefore
// to notAfter (inclusive), seconds since 1970. Signed as UTF-8 lines joined
// by "\n": label, root, kid, publicKey, notBefore, notAfter. Nothing is
// checked when a value is made; verifiedKey() holds every test.
struct TicketKeyCertificate {
  static constexpr std::string_view domain = labels::ticketKeyCertificate;
  static constexpr int64_t maxLifetime = 34'560'000;  // 400 days
  static constexpr int64_t clockSlack = 3'600;

  std::string root;       // kid of the signing root key
  std::string kid;        // kid of the certified ticket key
  std::string publicKey;  // the ticket key as Base64URL (43 characters)
  int64_t notBefore = 0;
  int64_t notAfter = 0;
  base::Bytes signature;

  [[nodiscard]] static base::Bytes signedBytes(std::string_view root, std::string_view kid,
                                                          std::string_view publicKey, int64_t notBefore,
                                                          int64_t notAfter);
  [[nodiscard]] base::Bytes signedBytes() const;

  // invalidField("publicKey") for a key that is not 32 bytes,
  // invalidField("lifetime") unless 0 ≤ notBefore < notAfter ≤ notBefore + maxLifetime.
  [[nodiscard]] static TrustResult<TicketKeyCertificate> sign(base::ByteView ticketKey, int64_t notBefore,
                                                              int64_t notAfter, const Ed25519PrivateKey& rootKey);

  // The certified key's 32 bytes when the certificate names this root, is
  // well formed, carries a valid signature and a valid lifetime; reads no clock.
  [[nodiscard]] std::optional<base::Bytes> verifiedKey(base::ByteView rootPublicKey) const;
  // Whether t lies in [notBefore − clockSlack, notAfter].
  [[nodiscard]] bool isCurrent(int64_t t) const;

  bool operator==(const TicketKeyCertificate&) const = default;
};

}  // namespace halvern::trust_crypto
