/*
 * Models the action of a chain record as a variant with one struct per action, whose position in
 * the list doubles as the number written to the wire.
 */
#pragma once

#include <cstdint>
#include <variant>

#include "trust-crypto/DeviceEntry.hpp"
#include "trust-crypto/DeviceID.hpp"

namespace halvern::trust_crypto {

// What one chain record does. The kind byte on the wire is 1 to 6 in the
// order of the cases.
struct ChainPayload {
  struct Genesis {
    DeviceEntry owner;
    bool operator==(const Genesis&) const = default;
  };
  struct AddDevice {
    DeviceEntry entry;
    bool operator==(const AddDevice&) const = default;
  };
  struct RemoveDevice {
    DeviceID device;
    bool operator==(const RemoveDevice&) const = default;
  };
  struct RotateEndpoint {
    DeviceID device;
    base::Bytes endpointKey;
    bool operator==(const RotateEndpoint&) const = default;
  };
  struct Grant {
    DeviceID client;
    DeviceID host;
    bool operator==(const Grant&) const = default;
  };
  struct RevokeGrant {
    DeviceID client;
    DeviceID host;
    bool operator==(const RevokeGrant&) const = default;
  };

  // New alternatives belong at the end, since reordering would change the kind byte of existing
  // records. Having Genesis first also keeps the payload default-constructible, as DeviceID has no
  // default constructor.
  std::variant<Genesis, AddDevice, RemoveDevice, RotateEndpoint, Grant, RevokeGrant> value;

  // AddDevice has index 1 and so gives kind 2.
  [[nodiscard]] uint8_t kind() const { return static_cast<uint8_t>(value.index() + 1); }

  bool operator==(const ChainPayload&) const = default;
};

}  // namespace halvern::trust_crypto
