/*
 * Converts the agent's offered abilities to JSON and back through one key list.
 */
#include "viewer-protocol/HostCapabilities.hpp"

#include "viewer-protocol/detail/JsonFields.hpp"

namespace halvern::viewer_protocol {
namespace {

constexpr auto fields = [](auto& io, auto& self) {
  io("hevc444Encode", self.hevc444Encode);
  io("audio", self.audio);
  io("authRestart", self.authRestart);
  // An optional list: no list at all and an empty list are distinct values of the member, and they
  // compare unequal.
  io("features", self.features);
};

}  // namespace

base::Json HostCapabilities::toJson() const { return detail::writeRecord(*this, fields); }

base::JsonResult<HostCapabilities> HostCapabilities::fromJson(const base::Json& json) {
  return detail::readRecord<HostCapabilities>(json, fields);
}

}  // namespace halvern::viewer_protocol
