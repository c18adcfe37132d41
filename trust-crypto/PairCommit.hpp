#pragma once

#include <string_view>

#include "trust-crypto/Labels.hpp"
#include "trust-crypto/TrustFormatError.hpp"
#include "viewer-protocol/Bytes.hpp"

namespace halvern::trust_crypto {

// The commitment with which a device binds its pairing nonce before it
// learns the Mac's: SHA-256 of the label, one 0x00 byte and the nonce.
struct PairCommit {
  static constexpr std::string_view domain = labels::pairCommit;

  // invalidField("nonce") unless the nonce has 32 bytes.
  [[nodiscard]] static TrustResult<viewer_protocol::Bytes> make(viewer_protocol::ByteView nonce);
  // Whether the revealed nonce opens the 32-byte commitment (constant time).
  [[nodiscard]] static bool matches(viewer_protocol::ByteView commit, viewer_protocol::ByteView nonce);
};

}  // namespace halvern::trust_crypto
