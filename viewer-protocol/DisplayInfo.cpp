/*
 * Turns one display's record into JSON and back, with a single key list driving both directions.
 */
#include "viewer-protocol/DisplayInfo.hpp"

#include "viewer-protocol/detail/JsonFields.hpp"

namespace halvern::viewer_protocol {
namespace {

// The generic self binds to a const record when writing and a mutable one when reading.
constexpr auto fields = [](auto& io, auto& self) {
  io("id", self.id);
  io("name", self.name);
  io("pixelWidth", self.pixelWidth);
  io("pixelHeight", self.pixelHeight);
  io("scale", self.scale);
  io("isMain", self.isMain);
};

}  // namespace

base::Json DisplayInfo::toJson() const { return detail::writeRecord(*this, fields); }

base::JsonResult<DisplayInfo> DisplayInfo::fromJson(const base::Json& json) {
  return detail::readRecord<DisplayInfo>(json, fields);
}

}  // namespace halvern::viewer_protocol
