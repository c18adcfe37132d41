#pragma once

#include <optional>
#include <string>

#include "base/Bytes.hpp"
#include "trust-crypto/TrustFormatError.hpp"
#include "trust-crypto/TrustIdentity.hpp"
#include "viewer-protocol/DeviceDescriptor.hpp"
#include "viewer-protocol/PairingPurpose.hpp"

namespace halvern::admission {

// Who pairs with which Mac. Both sides must hold equal contexts: every field
// enters the pairing transcript.
struct PairingContext {
  base::Bytes macIdentity;  // the Mac's identity key bytes
  viewer_protocol::DeviceDescriptor device;
  trust_crypto::TrustIdentity identity;  // the viewer device's identity
  std::optional<std::string> grant;      // the guest grant; absent for the owner

  // The bytes both sides hash into the six-digit code: the at-Mac transcript
  // for the owner, the guest transcript with `grant` for a guest. Fails for a
  // guest without grant and on any field the transcript refuses.
  [[nodiscard]] trust_crypto::TrustResult<base::Bytes> transcript(viewer_protocol::PairingPurpose purpose,
                                                                             base::ByteView commit,
                                                                             base::ByteView nonceMac,
                                                                             base::ByteView nonceDevice) const;

  bool operator==(const PairingContext&) const = default;
};

}  // namespace halvern::admission
