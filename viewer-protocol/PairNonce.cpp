#include "viewer-protocol/PairNonce.hpp"

#include "viewer-protocol/detail/JsonFields.hpp"

namespace halvern::viewer_protocol {
namespace {

// Members in field order: reading stops at the first that fails.
constexpr auto fields = [](auto& io, auto& self) { io("nonce", self.nonce); };

}  // namespace

base::Json PairNonce::toJson() const { return detail::writeRecord(*this, fields); }

base::JsonResult<PairNonce> PairNonce::fromJson(const base::Json& json) {
  return detail::readRecord<PairNonce>(json, fields);
}

}  // namespace halvern::viewer_protocol
