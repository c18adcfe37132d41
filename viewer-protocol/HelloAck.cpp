/*
 * Converts the agent's answer to a Hello to JSON and back, nested records included, through one
 * key list.
 */
#include "viewer-protocol/HelloAck.hpp"

#include "viewer-protocol/detail/JsonFields.hpp"

namespace halvern::viewer_protocol {
namespace {

constexpr auto fields = [](auto& io, auto& self) {
  io("hostChainHeadHash", self.hostChainHeadHash);
  io("sessionID", self.sessionID);
  io("policy", self.policy);
  io("macState", self.macState);
  // Each element is a DisplayInfo, whose own key list sets the format of the entries.
  io("displays", self.displays);
  io("hostCapabilities", self.hostCapabilities);
  io("trust", self.trust);
  io("resumeToken", self.resumeToken);
  // An optional number, so a present zero must not be treated as no limit.
  io("sessionEndsIn", self.sessionEndsIn);
};

}  // namespace

base::Json HelloAck::toJson() const { return detail::writeRecord(*this, fields); }

base::JsonResult<HelloAck> HelloAck::fromJson(const base::Json& json) {
  return detail::readRecord<HelloAck>(json, fields);
}

}  // namespace halvern::viewer_protocol
