/*
 * Builds the renewal message, signs it with the Mac's Ed25519 key and encodes signature and public
 * key as text. signature() signs exactly the bytes message() returns, so a change to the layout
 * there changes what is signed; a signer error is passed on as it is.
 */
#include "HalvernHost/server/MacRenewal.hpp"

#include "trust-crypto/Base64URL.hpp"

namespace halvern::halvern_host::server::MacRenewal {

base::Bytes message(std::string_view macID, std::string_view nonce) {
  std::string text;
  text.reserve(label.size() + macID.size() + 1 + nonce.size());
  text.append(label).append(macID).append(1, '\n').append(nonce);
  return base::Bytes(text.begin(), text.end());
}

std::expected<std::string, trust_crypto::SignerError> signature(std::string_view macID, std::string_view nonce,
                                                                const trust_crypto::Ed25519PrivateKey& key) {
  auto signed_ = key.sign(message(macID, nonce));
  if (!signed_) return std::unexpected(signed_.error());
  return trust_crypto::Base64URL::encode(*signed_);
}

std::string publicKey(const trust_crypto::Ed25519PrivateKey& key) {
  return trust_crypto::Base64URL::encode(key.publicKey());
}

}  // namespace halvern::halvern_host::server::MacRenewal
