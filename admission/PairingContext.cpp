/*
 * Chooses the transcript layout by purpose and fills it from the context's fields and the three
 * values exchanged during pairing. Viewer and Mac machines both call it, so a change here alters
 * the code on both sides.
 */
#include "admission/PairingContext.hpp"

#include "trust-crypto/PairingTranscript.hpp"

namespace halvern::admission {

trust_crypto::TrustResult<base::Bytes> PairingContext::transcript(viewer_protocol::PairingPurpose purpose,
                                                                             base::ByteView commit,
                                                                             base::ByteView nonceMac,
                                                                             base::ByteView nonceDevice) const {
  if (purpose == viewer_protocol::PairingPurpose::owner) {
    return trust_crypto::PairingTranscript::atMac(macIdentity, device, identity, commit, nonceMac, nonceDevice);
  }
  // Must come before the dereference below; an absent grant becomes an error result, which both
  // machines turn into protocolError.
  if (!grant) return std::unexpected(trust_crypto::TrustFormatError::invalidField("grant"));
  return trust_crypto::PairingTranscript::guest(macIdentity, *grant, device, identity, commit, nonceMac, nonceDevice);
}

}  // namespace halvern::admission
