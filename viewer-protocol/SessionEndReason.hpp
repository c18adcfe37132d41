#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "viewer-protocol/WireEnum.hpp"

namespace halvern::viewer_protocol {

// Why a session ends; the wire text is also the close text of the viewer's
// connection.
enum class SessionEndReason : uint8_t {
  user,
  hostPausedLocally,
  revoked,
  policyDenied,
  versionMismatch,
  error,
  notApproved,
  sameDevice,
  timeLimit,
  lockedByUser,
  lockNotConfirmed
};

template <>
struct WireEnum<SessionEndReason> {
  static constexpr std::array<std::pair<SessionEndReason, std::string_view>, 11> cases{{
      {SessionEndReason::user, "user"},
      {SessionEndReason::hostPausedLocally, "hostPausedLocally"},
      {SessionEndReason::revoked, "revoked"},
      {SessionEndReason::policyDenied, "policyDenied"},
      {SessionEndReason::versionMismatch, "versionMismatch"},
      {SessionEndReason::error, "error"},
      {SessionEndReason::notApproved, "notApproved"},
      {SessionEndReason::sameDevice, "sameDevice"},
      {SessionEndReason::timeLimit, "timeLimit"},
      {SessionEndReason::lockedByUser, "lockedByUser"},
      {SessionEndReason::lockNotConfirmed, "lockNotConfirmed"},
  }};
  // A reason from a newer or different peer never fails: it reads as error.
  static constexpr SessionEndReason fallback = SessionEndReason::error;
};

}  // namespace halvern::viewer_protocol
