#pragma once

#include <string>

#include "base/Bytes.hpp"
#include "trust-crypto/DeviceID.hpp"
#include "trust-crypto/DeviceRoles.hpp"

namespace halvern::trust_crypto {

// A device as a chain knows it. Nothing is checked when an entry is made;
// the chain checks the entries it accepts.
struct DeviceEntry {
  base::Bytes identityKey;  // P-256, X9.63 form: the device's identity
  base::Bytes endpointKey;  // 32-byte key of the device's peer endpoint
  DeviceRoles roles;
  std::string name;                    // at most 128 bytes in an accepted entry

  // SHA-256 of the identity key; never the endpoint key or the name.
  [[nodiscard]] DeviceID id() const { return DeviceID::of(identityKey); }

  bool operator==(const DeviceEntry&) const = default;
};

}  // namespace halvern::trust_crypto
