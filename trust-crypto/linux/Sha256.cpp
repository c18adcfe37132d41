#include "trust-crypto/Sha256.hpp"

#include <openssl/sha.h>

#include "base/linux/OpenSslHandles.hpp"

namespace halvern::trust_crypto {

Sha256Digest sha256(ByteView bytes) {
  Sha256Digest out{};
  SHA256(bytes.data(), bytes.size(), out.data());
  return out;
}

Sha256Digest sha256(std::initializer_list<ByteView> chunks) {
  // The low-level context is deprecated in OpenSSL 3; the EVP digest is the
  // supported way to hash in chunks.
  Sha256Digest out{};
  base::MdCtxPtr ctx(EVP_MD_CTX_new());
  unsigned int length = 0;
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
  for (ByteView chunk : chunks) {
    ok = ok && EVP_DigestUpdate(ctx.get(), chunk.data(), chunk.size()) == 1;
  }
  ok = ok && EVP_DigestFinal_ex(ctx.get(), out.data(), &length) == 1 && length == out.size();
  if (!ok) {
    // Only an allocation failure gets here; hash a joined copy instead.
    Bytes joined;
    for (ByteView chunk : chunks) joined.insert(joined.end(), chunk.begin(), chunk.end());
    return sha256(ByteView(joined));
  }
  return out;
}

}  // namespace halvern::trust_crypto
