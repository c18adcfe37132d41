#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "trust-crypto/Labels.hpp"
#include "trust-crypto/P256.hpp"
#include "trust-crypto/TrustFormatError.hpp"
#include "trust-crypto/TrustIdentity.hpp"
#include "viewer-protocol/DeviceProof.hpp"

namespace halvern::trust_crypto {

using viewer_protocol::DeviceProof;

// Binds a browser's P-256 identity to one WebRTC connection: the browser
// signs a text naming the Mac's and its own DTLS fingerprints and the time.
// Transcript: label "\n" macHex "\n" browserHex "\n" iat (decimal), UTF-8.
struct DeviceProofMessage {
  static constexpr std::string_view domain = labels::deviceProof;
  static constexpr int64_t maxSkew = 600;  // seconds, either direction

  // "sha-256 AB:CD:…" (any case, 32 pairs, spaces around ignored) → 64
  // lower-case hex digits; no value for any other form.
  [[nodiscard]] static std::optional<std::string> fingerprintHex(std::string_view fingerprint);
  // The transcript; the inputs are not checked.
  [[nodiscard]] static base::Bytes bytes(std::string_view macFingerprintHex,
                                                    std::string_view browserFingerprintHex, int64_t iat);
  // invalidField("fingerprint") for an unreadable fingerprint; the
  // platform's signing error as a signer error.
  [[nodiscard]] static TrustResult<DeviceProof> make(const P256PrivateKey& privateKey, std::string_view macFingerprint,
                                                     std::string_view browserFingerprint, int64_t iat);
  // The browser's identity when the proof holds for these fingerprints and
  // lies within maxSkew of now; no value otherwise, with no reason.
  [[nodiscard]] static std::optional<TrustIdentity> verify(const DeviceProof& proof, std::string_view macFingerprint,
                                                           std::string_view browserFingerprint,
                                                           std::chrono::system_clock::time_point now);
};

}  // namespace halvern::trust_crypto
