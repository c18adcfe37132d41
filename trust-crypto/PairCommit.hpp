#pragma once

#include <string_view>

#include "base/Bytes.hpp"
#include "trust-crypto/Labels.hpp"
#include "trust-crypto/TrustFormatError.hpp"

namespace halvern::trust_crypto {

// The commitment with which a device binds its pairing nonce before it
// learns the Mac's: SHA-256 of the label, one 0x00 byte and the nonce.
struct PairCommit {
  static constexpr std::string_view domain = labels::pairCommit;

  // invalidField("nonce") unless the nonce has 32 bytes.
  [[nodiscard]] static TrustResult<base::Bytes> make(base::ByteView nonce);
  // Whether the revealed nonce opens the 32-byte commitment (constant time).
  [[nodiscard]] static bool matches(base::ByteView commit, base::ByteView nonce);
};

}  // namespace halvern::trust_crypto
