/*
 * Converts the stream parameters to and from JSON through one shared field list.
 */
#include "viewer-protocol/StreamConfig.hpp"

#include "viewer-protocol/detail/JsonFields.hpp"

namespace halvern::viewer_protocol {
namespace {

constexpr auto fields = [](auto& io, auto& self) {
  io("displayID", self.displayID);
  io("codec", self.codec);
  io("chroma", self.chroma);
  io("width", self.width);
  io("height", self.height);
  io("fps", self.fps);
  // An array of base64 strings, one per set; the key is required even when the list is empty.
  io("parameterSets", self.parameterSets);
  // Left out when absent.
  io("displayEpoch", self.displayEpoch);
};

}  // namespace

base::Json StreamConfig::toJson() const { return detail::writeRecord(*this, fields); }

base::JsonResult<StreamConfig> StreamConfig::fromJson(const base::Json& json) {
  return detail::readRecord<StreamConfig>(json, fields);
}

}  // namespace halvern::viewer_protocol
