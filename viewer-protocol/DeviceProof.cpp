#include "viewer-protocol/DeviceProof.hpp"

#include "viewer-protocol/detail/JsonFields.hpp"

namespace halvern::viewer_protocol {
namespace {

// Members in field order: reading stops at the first that fails.
constexpr auto fields = [](auto& io, auto& self) {
  io("key", self.key);
  io("iat", self.iat);
  io("sig", self.sig);
};

}  // namespace

base::Json DeviceProof::toJson() const { return detail::writeRecord(*this, fields); }

base::JsonResult<DeviceProof> DeviceProof::fromJson(const base::Json& json) {
  return detail::readRecord<DeviceProof>(json, fields);
}

}  // namespace halvern::viewer_protocol
