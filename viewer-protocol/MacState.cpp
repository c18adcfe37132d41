/*
 * Converts the Mac's reported state to JSON and back through one key list.
 */
#include "viewer-protocol/MacState.hpp"

#include "viewer-protocol/detail/JsonFields.hpp"

namespace halvern::viewer_protocol {
namespace {

constexpr auto fields = [](auto& io, auto& self) {
  // The first four members are enumerations, written as the words in their WireEnum cases; a new
  // state needs a pair there.
  io("session", self.session);
  io("screen", self.screen);
  io("capture", self.capture);
  io("input", self.input);
  io("pendingRestart", self.pendingRestart);
};

}  // namespace

base::Json MacState::toJson() const { return detail::writeRecord(*this, fields); }

base::JsonResult<MacState> MacState::fromJson(const base::Json& json) {
  return detail::readRecord<MacState>(json, fields);
}

}  // namespace halvern::viewer_protocol
