#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "trust-crypto/Ed25519.hpp"
#include "trust-crypto/Labels.hpp"
#include "trust-crypto/TrustFormatError.hpp"

namespace halvern::trust_crypto {

// A root key's signed withdrawal of a ticket key named by its kid. Signed
// as UTF-8 lines joined by "\n": label, root, kid, iat.
struct TicketKeyRevocation {
  static constexpr std::string_view domain = labels::ticketKeyRevocation;

  std::string root;
  std::string kid;
  int64_t iat = 0;
  base::Bytes signature;

  [[nodiscard]] static base::Bytes signedBytes(std::string_view root, std::string_view kid, int64_t iat);
  [[nodiscard]] base::Bytes signedBytes() const;

  // invalidField("kid") unless the kid is well formed; any iat is accepted.
  [[nodiscard]] static TrustResult<TicketKeyRevocation> sign(std::string_view kid, int64_t iat,
                                                             const Ed25519PrivateKey& rootKey);
  [[nodiscard]] bool verify(base::ByteView rootPublicKey) const;

  bool operator==(const TicketKeyRevocation&) const = default;
};

}  // namespace halvern::trust_crypto
