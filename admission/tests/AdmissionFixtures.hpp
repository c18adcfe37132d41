#pragma once

// Identities, devices and keys the admission tests share.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "trust-crypto/Ed25519.hpp"
#include "trust-crypto/P256.hpp"
#include "trust-crypto/TrustIdentity.hpp"
#include "viewer-protocol/DeviceDescriptor.hpp"

namespace halvern::admission::testing {

using trust_crypto::Ed25519PrivateKey;
using trust_crypto::TrustIdentity;
using base::Bytes;
using viewer_protocol::DeviceDescriptor;
using viewer_protocol::DeviceKind;
using viewer_protocol::DevicePlatform;

// An app device's Ed25519 key from a seed of 32 equal bytes.
inline Ed25519PrivateKey appKey(uint8_t seedByte) {
  return Ed25519PrivateKey::fromSeed(Bytes(32, seedByte)).value();
}

inline TrustIdentity appIdentity(uint8_t seedByte) {
  return TrustIdentity::make(DeviceKind::app, appKey(seedByte).publicKey()).value();
}

// A browser device's identity from a P-256 scalar of 31 zero bytes and one byte.
inline TrustIdentity browserIdentity(uint8_t scalarByte) {
  Bytes scalar(32, 0);
  scalar[31] = scalarByte;
  auto key = trust_crypto::P256PrivateKey::fromRaw(scalar).value();
  return TrustIdentity::make(DeviceKind::browser, key.publicKeyX963()).value();
}

inline DeviceDescriptor appDevice(std::optional<std::string> model = std::nullopt) {
  return {DeviceKind::app, DevicePlatform::iphone, std::nullopt, std::move(model)};
}

inline DeviceDescriptor browserDevice() {
  return {DeviceKind::browser, DevicePlatform::windows, viewer_protocol::BrowserFamily::firefox, std::nullopt};
}

// Whole seconds since 1970 as wall-clock microseconds.
constexpr int64_t at(int64_t seconds) { return seconds * 1'000'000; }

}  // namespace halvern::admission::testing
