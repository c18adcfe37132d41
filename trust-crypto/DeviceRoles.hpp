#pragma once

#include <cstdint>
#include <initializer_list>

namespace halvern::trust_crypto {

// What a device may do in a chain, as bit flags. Every bit of the raw value
// is kept, also bits that name no role.
struct DeviceRoles {
  uint8_t rawValue = 0;

  static constexpr uint8_t signerBit = 1;  // sign records that change the chain
  static constexpr uint8_t hostBit = 2;    // be the host side of a grant
  static constexpr uint8_t clientBit = 4;  // be the client side of a grant

  [[nodiscard]] static constexpr DeviceRoles signer() { return {signerBit}; }
  [[nodiscard]] static constexpr DeviceRoles host() { return {hostBit}; }
  [[nodiscard]] static constexpr DeviceRoles client() { return {clientBit}; }
  [[nodiscard]] static constexpr DeviceRoles of(std::initializer_list<DeviceRoles> roles) {
    DeviceRoles all;
    for (DeviceRoles r : roles) all.rawValue |= r.rawValue;
    return all;
  }

  [[nodiscard]] constexpr bool contains(DeviceRoles other) const { return (rawValue & other.rawValue) == other.rawValue; }
  [[nodiscard]] constexpr bool isEmpty() const { return rawValue == 0; }
  [[nodiscard]] constexpr DeviceRoles operator|(DeviceRoles o) const { return {static_cast<uint8_t>(rawValue | o.rawValue)}; }
  [[nodiscard]] constexpr DeviceRoles operator&(DeviceRoles o) const { return {static_cast<uint8_t>(rawValue & o.rawValue)}; }

  bool operator==(const DeviceRoles&) const = default;
};

}  // namespace halvern::trust_crypto
