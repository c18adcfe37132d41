#pragma once

#include <cstdint>
#include <string>

namespace halvern::browser_webrtc::stack {

// A failure of the WebRTC stack: its kind and a text for people.
struct StackError {
  enum class Kind : uint8_t {
    parse,        // an SDP or candidate text that does not parse
    negotiation,  // an offer we cannot answer
    crypto,       // OpenSSL failed (certificate, DTLS set-up)
    dtls,         // the DTLS handshake failed or the peer ended it
    sctp,         // usrsctp failed
    channel,      // unknown channel, too large a message, channel closed
    closed,       // the peer object was disconnected
  };
  Kind kind = Kind::parse;
  std::string message;
};

}  // namespace halvern::browser_webrtc::stack
