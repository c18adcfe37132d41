#include "admission/PairingContext.hpp"

#include "trust-crypto/PairingTranscript.hpp"

namespace halvern::admission {

trust_crypto::TrustResult<viewer_protocol::Bytes> PairingContext::transcript(viewer_protocol::PairingPurpose purpose,
                                                                             viewer_protocol::ByteView commit,
                                                                             viewer_protocol::ByteView nonceMac,
                                                                             viewer_protocol::ByteView nonceDevice) const {
  if (purpose == viewer_protocol::PairingPurpose::owner) {
    return trust_crypto::PairingTranscript::atMac(macIdentity, device, identity, commit, nonceMac, nonceDevice);
  }
  if (!grant) return std::unexpected(trust_crypto::TrustFormatError::invalidField("grant"));
  return trust_crypto::PairingTranscript::guest(macIdentity, *grant, device, identity, commit, nonceMac, nonceDevice);
}

}  // namespace halvern::admission
