/*
 * Commits to a pairing nonce by hash and later checks a revealed nonce by computing the same hash
 * again.
 */
#include "trust-crypto/PairCommit.hpp"

#include "trust-crypto/ConstantTime.hpp"
#include "trust-crypto/PairingNonce.hpp"
#include "trust-crypto/Sha256.hpp"

namespace halvern::trust_crypto {

TrustResult<base::Bytes> PairCommit::make(base::ByteView nonce) {
  if (nonce.size() != PairingNonce::size) return std::unexpected(TrustFormatError::invalidField("nonce"));
  static constexpr uint8_t kSeparator = 0x00;
  return toBytes(sha256({base::asBytes(domain), base::ByteView(&kSeparator, 1), nonce}));
}

bool PairCommit::matches(base::ByteView commit, base::ByteView nonce) {
  if (commit.size() != 32) return false;
  auto expected = make(nonce);
  // A nonce of the wrong length makes no commitment, so it ends as false here and not as an error.
  return expected && ConstantTime::equal(commit, *expected);
}

}  // namespace halvern::trust_crypto
