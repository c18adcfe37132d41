#pragma once

#include <optional>
#include <string>

#include "trust-crypto/TicketKeyCertificate.hpp"

namespace halvern::halvern_host::server {

// One ticket key as the account server publishes it. The key text is kept
// as listed; it is decoded and judged only where it is used.
struct PublishedTicketKey {
  std::string kid;
  std::string publicKey;                 // base64url as listed
  std::optional<std::string> signedBy;   // kid of the older key that signed the rotation
  std::optional<std::string> signature;  // that rotation signature, base64url
  std::optional<trust_crypto::TicketKeyCertificate> cert;

  bool operator==(const PublishedTicketKey&) const = default;
};

}  // namespace halvern::halvern_host::server
