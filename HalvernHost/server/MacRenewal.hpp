#pragma once

// The Mac's proof, when it renews its Mac token, that it still holds its
// signing key: an Ed25519 signature over a label line, the Mac id, a line
// feed and the server's nonce. Keys and signatures travel as unpadded
// base64url (43 and 86 characters).

#include <expected>
#include <string>
#include <string_view>

#include "trust-crypto/Ed25519.hpp"
#include "trust-crypto/SignerError.hpp"
#include "base/Bytes.hpp"

namespace halvern::halvern_host::server::MacRenewal {

// Twenty characters and a line feed; the account server checks the same.
inline constexpr std::string_view label = "halvern/mac-renew/v1\n";

// label, macID, "\n", nonce; no trailing line feed, no lengths.
[[nodiscard]] base::Bytes message(std::string_view macID, std::string_view nonce);
[[nodiscard]] std::expected<std::string, trust_crypto::SignerError> signature(std::string_view macID,
                                                                              std::string_view nonce,
                                                                              const trust_crypto::Ed25519PrivateKey& key);
[[nodiscard]] std::string publicKey(const trust_crypto::Ed25519PrivateKey& key);

}  // namespace halvern::halvern_host::server::MacRenewal
