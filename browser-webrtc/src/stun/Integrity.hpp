#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace halvern::browser_webrtc::stun {

using IntegrityKey = std::array<uint8_t, 16>;
using Sha1Mac = std::array<uint8_t, 20>;

// The long-term credential key: MD5 of "username:realm:credential", taken
// byte for byte with no normalisation.
[[nodiscard]] IntegrityKey longTermKey(std::string_view username, std::string_view realm,
                                       std::string_view credential);

// HMAC-SHA1 with `key` over `first` followed by `second`.
[[nodiscard]] Sha1Mac hmacSha1(std::span<const uint8_t> key, std::span<const uint8_t> first,
                               std::span<const uint8_t> second = {});

// Compares in time independent of where the bytes differ.
[[nodiscard]] bool equalConstantTime(std::span<const uint8_t> a, std::span<const uint8_t> b);

}  // namespace halvern::browser_webrtc::stun
