/*
 * Formats a datagram for debug lines, by size alone when parsing fails.
 */
#include "browser-webrtc/src/stun/Summary.hpp"

#include <fmt/format.h>

#include "browser-webrtc/src/stun/Message.hpp"

namespace halvern::browser_webrtc::stun {

std::string summary(std::span<const uint8_t> datagram) {
  const auto message = Message::parse(datagram);
  if (!message) return fmt::format("{} bytes", datagram.size());
  // The widths include the 0x prefix, so type 0x0113 prints as method 0x003 class 0x0110.
  return fmt::format("method {:#05x} class {:#06x}", message->method(),
                     static_cast<uint16_t>(message->messageClass()));
}

}  // namespace halvern::browser_webrtc::stun
