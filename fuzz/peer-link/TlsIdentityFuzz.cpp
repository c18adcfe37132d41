// Reads the key of a peer's certificate as the TLS side does when a peer
// connects: an Ed25519 end-entity certificate in DER. Where OpenSSL also
// reads the certificate as Ed25519, both must find the same 32-byte key;
// OpenSSL clears the unused bits a key's BIT STRING may declare, which
// GnuTLS (and so we, and the TLS signature check) keep, so the key's last
// byte may differ by those low bits only.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "peer-link/detail/TlsIdentity.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto key = halvern::peer_link::detail::certificateKeyOf(halvern::base::ByteView(data, size));
  if (!key) return 0;
  const unsigned char* p = data;
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(size));
  if (!cert) return 0;
  if (EVP_PKEY* pk = X509_get0_pubkey(cert); pk && EVP_PKEY_id(pk) == EVP_PKEY_ED25519) {
    std::array<uint8_t, 32> raw{};
    size_t length = raw.size();
    if (EVP_PKEY_get_raw_public_key(pk, raw.data(), &length) == 1) {
      const auto mine = key->bytes();
      if (length != 32 || !std::equal(raw.begin(), raw.end() - 1, mine.begin())) __builtin_trap();
      bool sameUpToUnusedBits = false;
      for (int unused = 0; unused < 8; ++unused) {
        sameUpToUnusedBits |= raw[31] == (mine[31] & (0xFF << unused));
      }
      if (!sameUpToUnusedBits) __builtin_trap();
    }
  }
  X509_free(cert);
  return 0;
}
