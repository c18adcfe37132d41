#include "viewer-protocol/PairReveal.hpp"

#include "viewer-protocol/detail/JsonFields.hpp"

namespace halvern::viewer_protocol {
namespace {

// Members in field order: reading stops at the first that fails.
constexpr auto fields = [](auto& io, auto& self) { io("nonce", self.nonce); };

}  // namespace

base::Json PairReveal::toJson() const { return detail::writeRecord(*this, fields); }

base::JsonResult<PairReveal> PairReveal::fromJson(const base::Json& json) {
  return detail::readRecord<PairReveal>(json, fields);
}

}  // namespace halvern::viewer_protocol
