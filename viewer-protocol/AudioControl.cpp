/*
 * Converts the viewer's audio request to and from JSON.
 */
#include "viewer-protocol/AudioControl.hpp"

#include "viewer-protocol/detail/JsonFields.hpp"

namespace halvern::viewer_protocol {
namespace {

// One list serves both directions, so renaming a key changes writing and reading together.
constexpr auto fields = [](auto& io, auto& self) {
  io("enabled", self.enabled);
  io("playOnMac", self.playOnMac);
};

}  // namespace

base::Json AudioControl::toJson() const { return detail::writeRecord(*this, fields); }

base::JsonResult<AudioControl> AudioControl::fromJson(const base::Json& json) {
  return detail::readRecord<AudioControl>(json, fields);
}

}  // namespace halvern::viewer_protocol
