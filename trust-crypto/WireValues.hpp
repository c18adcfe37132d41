#pragma once

#include <cstdint>
#include <optional>

#include "trust-crypto/TrustAddedBy.hpp"
#include "trust-crypto/TrustFormatError.hpp"
#include "viewer-protocol/BrowserFamily.hpp"
#include "viewer-protocol/DeviceDescriptor.hpp"
#include "viewer-protocol/DeviceKind.hpp"
#include "viewer-protocol/DevicePlatform.hpp"
#include "viewer-protocol/TrustMode.hpp"

namespace halvern::trust_crypto {

// The wire protocol's device and trust types, as the trust formats use them.
using viewer_protocol::BrowserFamily;
using viewer_protocol::DeviceDescriptor;
using viewer_protocol::DeviceKind;
using viewer_protocol::DevicePlatform;
using viewer_protocol::TrustMode;

// The one-byte values the trust formats write for these enumerations. A
// decoder given a byte outside its range fails with invalidField naming the
// field ("kind", "platform", "browser", "mode", "addedBy").

[[nodiscard]] uint8_t wireValue(DeviceKind v);          // app 1, browser 2
[[nodiscard]] uint8_t wireValue(DevicePlatform v);      // mac 1 … other 8
[[nodiscard]] uint8_t wireValue(std::optional<BrowserFamily> v);  // none 0, chrome 1 … other 5
[[nodiscard]] uint8_t wireValue(TrustMode v);           // observe 1, on 2, enforced 3
[[nodiscard]] uint8_t wireValue(TrustAddedBy v);        // atMac 1, device 2, migration 3

[[nodiscard]] TrustResult<DeviceKind> deviceKindFromWire(uint8_t byte);
[[nodiscard]] TrustResult<DevicePlatform> devicePlatformFromWire(uint8_t byte);
[[nodiscard]] TrustResult<std::optional<BrowserFamily>> browserFamilyFromWire(uint8_t byte);
[[nodiscard]] TrustResult<TrustMode> trustModeFromWire(uint8_t byte);
[[nodiscard]] TrustResult<TrustAddedBy> trustAddedByFromWire(uint8_t byte);

}  // namespace halvern::trust_crypto
