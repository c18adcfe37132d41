#pragma once

#include <string>

#include "trust-crypto/DeviceID.hpp"
#include "trust-crypto/DeviceRoles.hpp"
#include "viewer-protocol/Bytes.hpp"

namespace halvern::trust_crypto {

// A device as a chain knows it. Nothing is checked when an entry is made;
// the chain checks the entries it accepts.
struct DeviceEntry {
  viewer_protocol::Bytes identityKey;  // P-256, X9.63 form: the device's identity
  viewer_protocol::Bytes endpointKey;  // 32-byte key of the device's peer endpoint
  DeviceRoles roles;
  std::string name;                    // at most 128 bytes in an accepted entry

  // SHA-256 of the identity key; never the endpoint key or the name.
  [[nodiscard]] DeviceID id() const { return DeviceID::of(identityKey); }

  bool operator==(const DeviceEntry&) const = default;
};

}  // namespace halvern::trust_crypto
