/*
 * Converts the capabilities record to and from JSON through one field list, so both directions use
 * the same member names.
 */
#include "viewer-protocol/ClientCapabilities.hpp"

#include "viewer-protocol/detail/JsonFields.hpp"

namespace halvern::viewer_protocol {
namespace {

// A field added to the struct must be listed here too, or it is neither written nor read.
constexpr auto fields = [](auto& io, auto& self) {
  io("hevc444Decode", self.hevc444Decode);
  io("maxWidth", self.maxWidth);
  io("maxHeight", self.maxHeight);
  io("maxFPS", self.maxFPS);
  io("displayScale", self.displayScale);
  io("opus", self.opus);
  io("decodes", self.decodes);
  io("features", self.features);
};

}  // namespace

base::Json ClientCapabilities::toJson() const { return detail::writeRecord(*this, fields); }

base::JsonResult<ClientCapabilities> ClientCapabilities::fromJson(const base::Json& json) {
  return detail::readRecord<ClientCapabilities>(json, fields);
}

}  // namespace halvern::viewer_protocol
