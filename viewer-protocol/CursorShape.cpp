/*
 * Converts a cursor shape to and from JSON through one shared field list, so a key added or
 * renamed there changes writing and reading together.
 */
#include "viewer-protocol/CursorShape.hpp"

#include "viewer-protocol/detail/JsonFields.hpp"

namespace halvern::viewer_protocol {
namespace {

constexpr auto fields = [](auto& io, auto& self) {
  io("hash", self.hash);
  io("png", self.png);
  io("hotX", self.hotX);
  io("hotY", self.hotY);
  io("scale", self.scale);
};

}  // namespace

base::Json CursorShape::toJson() const { return detail::writeRecord(*this, fields); }

base::JsonResult<CursorShape> CursorShape::fromJson(const base::Json& json) {
  return detail::readRecord<CursorShape>(json, fields);
}

}  // namespace halvern::viewer_protocol
