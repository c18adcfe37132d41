#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace halvern::browser_webrtc::stun {

// A one-line description of a datagram for debug lines: "method 0x003
// class 0x0100" for a well-formed STUN message, else "N bytes".
[[nodiscard]] std::string summary(std::span<const uint8_t> datagram);

}  // namespace halvern::browser_webrtc::stun
