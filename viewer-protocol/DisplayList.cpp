/*
 * Maps the display list and the current selection to JSON and back through one shared key list.
 */
#include "viewer-protocol/DisplayList.hpp"

#include "viewer-protocol/detail/JsonFields.hpp"

namespace halvern::viewer_protocol {
namespace {

// The strings are the wire keys, so renaming a member must leave them unchanged.
constexpr auto fields = [](auto& io, auto& self) {
  io("displays", self.displays);
  io("selectedID", self.selectedID);
};

}  // namespace

base::Json DisplayList::toJson() const { return detail::writeRecord(*this, fields); }

base::JsonResult<DisplayList> DisplayList::fromJson(const base::Json& json) {
  return detail::readRecord<DisplayList>(json, fields);
}

}  // namespace halvern::viewer_protocol
