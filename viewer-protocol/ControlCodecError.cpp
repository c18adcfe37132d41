/*
 * Describes whichever of the three error alternatives is held.
 */
#include "viewer-protocol/ControlCodecError.hpp"

namespace halvern::viewer_protocol {

std::string ControlCodecError::describe() const {
  if (const auto* w = wire()) return w->describe();
  if (const auto* d = decode()) return "unknown message " + d->name;
  // The other two are ruled out, so json() is not null.
  return json()->describe();
}

}  // namespace halvern::viewer_protocol
