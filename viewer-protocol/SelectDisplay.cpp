/*
 * Converts the record to and from a JSON object through one field list, so both directions share
 * the same keys. Reading fails if either is missing.
 */
#include "viewer-protocol/SelectDisplay.hpp"

#include "viewer-protocol/detail/JsonFields.hpp"

namespace halvern::viewer_protocol {
namespace {

constexpr auto fields = [](auto& io, auto& self) {
  io("displayID", self.displayID);
  io("requestID", self.requestID);
};

}  // namespace

base::Json SelectDisplay::toJson() const { return detail::writeRecord(*this, fields); }

base::JsonResult<SelectDisplay> SelectDisplay::fromJson(const base::Json& json) {
  return detail::readRecord<SelectDisplay>(json, fields);
}

}  // namespace halvern::viewer_protocol
