#pragma once

#include <compare>

#include "trust-crypto/DeviceID.hpp"

namespace halvern::trust_crypto {

// The permission of a client device to reach a host device.
struct Grant {
  DeviceID client;
  DeviceID host;

  bool operator==(const Grant&) const = default;
  std::strong_ordering operator<=>(const Grant&) const = default;
};

}  // namespace halvern::trust_crypto
