/*
 * Turns the host snapshot into a refusal status, or none, and into a short state word that ignores
 * passing obstacles such as a running session.
 */
#include "admission/PreviewConditions.hpp"

namespace halvern::admission {

using Status = viewer_protocol::PreviewImage::Status;

std::optional<Status> PreviewConditions::refusal() const {
  if (askBeforeConnecting) return Status::off;
  if (!screenRecordingAllowed) return Status::noPermission;
  if (sessionRunning) return Status::inUse;
  if (screenLocked) return Status::locked;
  if (displayAsleep) return Status::displayAsleep;
  // Exactly the maximum still passes: 4 open is served, 5 is busy.
  if (openConnections > maxServedConnections) return Status::busy;
  return std::nullopt;
}

std::string_view PreviewConditions::stateValue() const {
  if (askBeforeConnecting) return "off";
  return screenRecordingAllowed ? "on" : "noPermission";
}

}  // namespace halvern::admission
