#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "peer-net/ApprovalEvent.hpp"
#include "peer-net/NetError.hpp"
#include "viewer-protocol/ControlMessage.hpp"

namespace halvern::peer_net {

// What a connecting viewer keeps while it reads the Mac's replies to its
// hello: up to 32 unsettling messages (64 once an approval message came).
struct HelloAckWait {
  static constexpr int64_t limitBeforeApproval = 32;
  static constexpr int64_t limitAfterApproval = 64;

  struct Step {
    enum class Kind { acknowledged, approval, ended, failed, keepReading };
    Kind kind = Kind::keepReading;
    viewer_protocol::HelloAck ack;  // acknowledged
    ApprovalEvent approval;         // approval
    viewer_protocol::SessionEndReason reason = viewer_protocol::SessionEndReason::error;  // ended
    NetError error;                 // failed
  };

  int64_t messages = 0;
  bool sawApproval = false;
  bool refused = false;

  [[nodiscard]] Step take(const viewer_protocol::ControlMessage& message);
  // Counts a message that settled nothing; past the limit, the failure
  // naming `last` (bounded: it may be the peer's text).
  [[nodiscard]] Step count(const std::string& last);
};

}  // namespace halvern::peer_net
