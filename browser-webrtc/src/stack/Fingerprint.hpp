#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::browser_webrtc::stack {

// A certificate fingerprint as SDP carries it: "sha-256 AB:CD:…".
struct Fingerprint {
  std::string algorithm;  // lower case ("sha-256")
  std::vector<uint8_t> digest;

  // "<hash-func> <hex pairs separated by colons>"; the hash name is taken
  // without regard to case. Nothing when the text is malformed.
  [[nodiscard]] static std::optional<Fingerprint> parse(std::string_view text);
  // The SDP form with upper-case hex.
  [[nodiscard]] std::string toString() const;
  // Same hash function (any case) and the same digest bytes.
  [[nodiscard]] bool matches(const Fingerprint& other) const;
  bool operator==(const Fingerprint&) const = default;
};

}  // namespace halvern::browser_webrtc::stack
