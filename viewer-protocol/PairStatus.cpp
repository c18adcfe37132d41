#include "viewer-protocol/PairStatus.hpp"

#include "viewer-protocol/detail/JsonFields.hpp"

namespace halvern::viewer_protocol {
namespace {

// Members in field order: reading stops at the first that fails.
constexpr auto fields = [](auto& io, auto& self) {
  io("state", self.state);
  io("triesLeft", self.triesLeft);
  io("expiresIn", self.expiresIn);
  io("retryAfter", self.retryAfter);
};

}  // namespace

base::Json PairStatus::toJson() const { return detail::writeRecord(*this, fields); }

base::JsonResult<PairStatus> PairStatus::fromJson(const base::Json& json) {
  return detail::readRecord<PairStatus>(json, fields);
}

}  // namespace halvern::viewer_protocol
