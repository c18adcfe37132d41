/*
 * Converts the viewer's opening message to JSON and back, nested records included, with one key
 * list for both directions.
 */
#include "viewer-protocol/Hello.hpp"

#include "viewer-protocol/detail/JsonFields.hpp"

namespace halvern::viewer_protocol {
namespace {

constexpr auto fields = [](auto& io, auto& self) {
  // The version is only carried here; comparing it with HalvernProtocol::version is left to the
  // receiver.
  io("protocolVersion", self.protocolVersion);
  io("appVersion", self.appVersion);
  io("deviceID", self.deviceID);
  io("chainHeadHash", self.chainHeadHash);
  io("clientKind", self.clientKind);
  io("capabilities", self.capabilities);
  // From here on the members are optional, so absent and empty are different states.
  io("resumeToken", self.resumeToken);
  io("ticket", self.ticket);
  io("device", self.device);
  io("deviceProof", self.deviceProof);
};

}  // namespace

base::Json Hello::toJson() const { return detail::writeRecord(*this, fields); }

base::JsonResult<Hello> Hello::fromJson(const base::Json& json) { return detail::readRecord<Hello>(json, fields); }

}  // namespace halvern::viewer_protocol
