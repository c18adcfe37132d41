/*
 * Turns the record into a JSON object and back with one shared field list. Reading requires all
 * three keys and reports the first failure in list order.
 */
#include "viewer-protocol/StartStream.hpp"

#include "viewer-protocol/detail/JsonFields.hpp"

namespace halvern::viewer_protocol {
namespace {

constexpr auto fields = [](auto& io, auto& self) {
  io("displayID", self.displayID);
  io("maxBitrateKbps", self.maxBitrateKbps);
  io("preferTextMode", self.preferTextMode);
};

}  // namespace

base::Json StartStream::toJson() const { return detail::writeRecord(*this, fields); }

base::JsonResult<StartStream> StartStream::fromJson(const base::Json& json) {
  return detail::readRecord<StartStream>(json, fields);
}

}  // namespace halvern::viewer_protocol
