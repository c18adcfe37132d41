#pragma once

#include <memory>

#include "media-transport/DatagramPath.hpp"
#include "viewer-protocol/ControlMessage.hpp"
#include "viewer-protocol/SessionEndReason.hpp"

namespace halvern::halvern_host::engine {

// How the engine reaches one viewer. The engine never calls these while it
// holds one of its own locks, so an implementation may call back into the
// engine (detach() from close() included).
class ViewerLink {
 public:
  virtual ~ViewerLink() = default;
  // The viewer's datagram path for media; shared with the session's scheduler.
  [[nodiscard]] virtual std::shared_ptr<media_transport::DatagramPath> path() = 0;
  // Delivers one control message in order; one that cannot be delivered is dropped.
  virtual void send(const viewer_protocol::ControlMessage& message) = 0;
  // Closes the viewer's connection with the reason as close text; returns at once.
  virtual void close(viewer_protocol::SessionEndReason reason) = 0;
  // The video rate the engine now aims at, in bit/s.
  virtual void noteBitrate(double bitsPerSecond) = 0;
};

}  // namespace halvern::halvern_host::engine
