#include "viewer-protocol/TrustInfo.hpp"

#include "viewer-protocol/detail/JsonFields.hpp"

namespace halvern::viewer_protocol {
namespace {

// Members in field order: reading stops at the first that fails.
constexpr auto fields = [](auto& io, auto& self) {
  io("mode", self.mode);
  io("approved", self.approved);
  io("canApprove", self.canApprove);
  io("deviceID", self.deviceID);
  io("macFingerprint", self.macFingerprint);
};

}  // namespace

base::Json TrustInfo::toJson() const { return detail::writeRecord(*this, fields); }

base::JsonResult<TrustInfo> TrustInfo::fromJson(const base::Json& json) {
  return detail::readRecord<TrustInfo>(json, fields);
}

}  // namespace halvern::viewer_protocol
