/*
 * Gives the trust-format tests fixed keys, identities and device descriptors, so that key ids and
 * expected transcripts do not change between runs. The helpers decode the hex constants anew on
 * each call and unwrap the results at once, so a bad constant shows up in the helper itself.
 * Functions and constants are inline because several test files include them.
 */
#pragma once

// Keys and devices the trust-format tests share.

#include <gtest/gtest.h>

#include "trust-crypto/Ed25519.hpp"
#include "trust-crypto/P256.hpp"
#include "trust-crypto/TrustIdentity.hpp"
#include "trust-crypto/WireValues.hpp"
#include "trust-crypto/tests/OpenSslTool.hpp"

namespace halvern::trust_crypto::testing {

// RFC 8032 test 1 and test 2 keys, RFC 6979's P-256 key.
inline constexpr char kEdSeed1[] = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
inline constexpr char kEdSeed2[] = "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb";
inline constexpr char kP256Private[] = "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721";

inline Ed25519PrivateKey edKey(const char* seed) { return Ed25519PrivateKey::fromSeed(hex(seed)).value(); }
inline P256PrivateKey p256Key() { return P256PrivateKey::fromRaw(hex(kP256Private)).value(); }

inline TrustIdentity appIdentity(const char* seed = kEdSeed1) {
  return TrustIdentity::make(DeviceKind::app, edKey(seed).publicKey()).value();
}
// A browser identity holds a 65-byte P-256 point, an app identity a 32-byte Ed25519 key, so the
// two have different lengths in a transcript.
inline TrustIdentity browserIdentity() {
  return TrustIdentity::make(DeviceKind::browser, p256Key().publicKeyX963()).value();
}

// The browser stays empty because transcripts refuse an app descriptor that names one.
inline DeviceDescriptor appDevice(std::optional<std::string> model = std::nullopt) {
  return {DeviceKind::app, DevicePlatform::iphone, std::nullopt, std::move(model)};
}
inline DeviceDescriptor browserDevice() {
  return {DeviceKind::browser, DevicePlatform::windows, BrowserFamily::firefox, std::nullopt};
}

}  // namespace halvern::trust_crypto::testing
