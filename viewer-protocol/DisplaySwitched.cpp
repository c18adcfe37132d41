/*
 * Converts the answer to a display request to JSON and back, using one key list both ways.
 */
#include "viewer-protocol/DisplaySwitched.hpp"

#include "viewer-protocol/detail/JsonFields.hpp"

namespace halvern::viewer_protocol {
namespace {

constexpr auto fields = [](auto& io, auto& self) {
  io("requestID", self.requestID);
  io("displayID", self.displayID);
  // The status travels as its word from the WireEnum cases in the header.
  io("status", self.status);
};

}  // namespace

base::Json DisplaySwitched::toJson() const { return detail::writeRecord(*this, fields); }

base::JsonResult<DisplaySwitched> DisplaySwitched::fromJson(const base::Json& json) {
  return detail::readRecord<DisplaySwitched>(json, fields);
}

}  // namespace halvern::viewer_protocol
