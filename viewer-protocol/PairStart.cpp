#include "viewer-protocol/PairStart.hpp"

#include "viewer-protocol/detail/JsonFields.hpp"

namespace halvern::viewer_protocol {
namespace {

// Members in field order: reading stops at the first that fails.
constexpr auto fields = [](auto& io, auto& self) { io("commit", self.commit); };

}  // namespace

base::Json PairStart::toJson() const { return detail::writeRecord(*this, fields); }

base::JsonResult<PairStart> PairStart::fromJson(const base::Json& json) {
  return detail::readRecord<PairStart>(json, fields);
}

}  // namespace halvern::viewer_protocol
