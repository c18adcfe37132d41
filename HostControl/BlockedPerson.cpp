/*
 * Converts a blocked person to and from JSON; both directions use the same three keys, so a
 * renamed key must change in both.
 */
#include "HostControl/BlockedPerson.hpp"

#include "HostControl/detail/JsonRead.hpp"

namespace halvern::host_control {

base::Json BlockedPerson::toJson() const {
  base::Json j = base::Json::object();
  j["account"] = account;
  j["email"] = email;
  j["since"] = since;
  return j;
}

base::JsonResult<BlockedPerson> BlockedPerson::fromJson(const base::Json& json) {
  detail::Reader r(json, "blocked");
  BlockedPerson b;
  r.required("account", b.account);
  r.required("email", b.email);
  r.required("since", b.since);
  // No read is checked singly; finish() gives the result for all three.
  return r.finish(std::move(b));
}

}  // namespace halvern::host_control
