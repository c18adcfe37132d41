/*
 * Makes key pairs from random or given seeds and wipes the seed on destruction. The public half is
 * always derived from the seed here, so the two stored halves cannot disagree.
 */
#include "peer-link/PeerLinkSecretKey.hpp"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <nettle/eddsa.h>

#include <algorithm>
#include <cstdlib>

namespace halvern::peer_link {
namespace {

PeerLinkEndpointId publicOf(const std::array<uint8_t, PeerLinkSecretKey::kSize>& secret) {
  std::array<uint8_t, ED25519_KEY_SIZE> pub{};
  ed25519_sha512_public_key(pub.data(), secret.data());
  // 32 bytes in, so this cannot fail.
  return *PeerLinkEndpointId::fromBytes(pub);
}

}  // namespace

PeerLinkSecretKey PeerLinkSecretKey::generate() {
  std::array<uint8_t, kSize> secret{};
  if (gnutls_rnd(GNUTLS_RND_KEY, secret.data(), secret.size()) != 0) {
    // No key without randomness: a predictable key would be worse than none.
    std::abort();
  }
  return PeerLinkSecretKey(secret, publicOf(secret));
}

// Any 32 bytes are accepted, since every such string is a valid Ed25519 seed; only the length can
// fail.
PeerLinkResult<PeerLinkSecretKey> PeerLinkSecretKey::fromBytes(base::ByteView bytes) {
  if (bytes.size() != kSize) {
    return peerLinkFailure(PeerLinkError::Kind::invalidArgument,
                           "secret key must be 32 bytes, got " + std::to_string(bytes.size()));
  }
  std::array<uint8_t, kSize> secret{};
  std::copy(bytes.begin(), bytes.end(), secret.begin());
  return PeerLinkSecretKey(secret, publicOf(secret));
}

PeerLinkSecretKey::~PeerLinkSecretKey() {
  // A plain memset on a dying object may be optimised away; gnutls_memset is not. It clears this
  // copy only: each copied key wipes its own bytes.
  gnutls_memset(secret_.data(), 0, secret_.size());
}

}  // namespace halvern::peer_link
