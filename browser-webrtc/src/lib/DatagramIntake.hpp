#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "base/SocketAddress.hpp"
#include "browser-webrtc/src/stun/TransactionId.hpp"

namespace halvern::browser_webrtc {

// The first look at a datagram that reached one of the host's sockets.
struct DatagramIntake {
  // By the first byte (RFC 7983): STUN 0..3, DTLS 20..63, TURN ChannelData
  // 64..79 (with at least 4 bytes), anything else unknown.
  enum class Kind : uint8_t { stun, dtls, channelData, unknown };
  [[nodiscard]] static Kind classify(std::span<const uint8_t> datagram);

  // A Binding success response with a usable XOR-MAPPED-ADDRESS: the
  // answer of a STUN server to one of the host's own requests, if the
  // transaction id and the sender match a pending one.
  struct BindingAnswer {
    stun::TransactionId transaction{};
    base::SocketAddress mapped;
  };
  // At least 20 bytes, type 0x0101, the magic cookie, a message length
  // above 3 that the datagram holds; the first XOR-MAPPED-ADDRESS decides
  // (an attribute running past the message ends the walk).
  [[nodiscard]] static std::optional<BindingAnswer> bindingAnswer(std::span<const uint8_t> datagram);
};

}  // namespace halvern::browser_webrtc
