#pragma once

namespace halvern::peer_net {

// What a connecting viewer learns about the Mac user's approval.
struct ApprovalEvent {
  enum class Kind { answered, pending };
  Kind kind = Kind::pending;
  bool approved = false;  // answered: the user allowed the connection

  [[nodiscard]] static ApprovalEvent answered(bool approved) { return {Kind::answered, approved}; }
  [[nodiscard]] static ApprovalEvent pending() { return {Kind::pending, false}; }

  friend bool operator==(const ApprovalEvent&, const ApprovalEvent&) = default;
};

}  // namespace halvern::peer_net
