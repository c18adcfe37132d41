#include "viewer-protocol/PairingRequired.hpp"

#include "viewer-protocol/detail/JsonFields.hpp"

namespace halvern::viewer_protocol {
namespace {

// Members in field order: reading stops at the first that fails.
constexpr auto fields = [](auto& io, auto& self) {
  io("v", self.v);
  io("purpose", self.purpose);
  io("methods", self.methods);
  io("retryAfter", self.retryAfter);
};

}  // namespace

base::Json PairingRequired::toJson() const { return detail::writeRecord(*this, fields); }

base::JsonResult<PairingRequired> PairingRequired::fromJson(const base::Json& json) {
  return detail::readRecord<PairingRequired>(json, fields);
}

}  // namespace halvern::viewer_protocol
