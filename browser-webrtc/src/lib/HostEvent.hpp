#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace halvern::browser_webrtc {

// An event of a session, queued under the host's lock and delivered to the
// caller's callback later, on the I/O thread, with no lock held. The kinds'
// values are the callback's event types.
struct HostEvent {
  enum class Kind : int32_t { Connected = 1, ChannelOpen = 2, Message = 3, Closed = 4, PeerAlive = 5 };
  Kind kind = Kind::Connected;
  uint64_t session = 0;
  uint32_t channel = 0;        // 0..2 for ChannelOpen and Message, else 0
  std::vector<uint8_t> bytes;  // Message only
};

// The failure of a host operation.
struct HostError {
  enum class Kind : uint8_t {
    Io,              // the operating system refused (errno in `code`)
    Negotiation,     // an offer or candidate refused, with a text
    Stack,           // the WebRTC stack failed, with a text
    UnknownSession,
    ChannelNotOpen,
  };
  Kind kind = Kind::Io;
  std::string message;
  int code = 0;
};

}  // namespace halvern::browser_webrtc
