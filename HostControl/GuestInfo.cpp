/*
 * Maps the connected guest to a JSON object and back under the same five keys, so a key renamed in
 * one direction must be renamed in the other.
 */
#include "HostControl/GuestInfo.hpp"

#include "HostControl/detail/JsonRead.hpp"
#include "HostControl/detail/JsonWrite.hpp"

namespace halvern::host_control {

base::Json GuestInfo::toJson() const {
  base::Json j = base::Json::object();
  j["email"] = email;
  j["permission"] = host_control::toJson(permission);
  detail::putOptional(j, "sound", sound);
  detail::putOptional(j, "clipboard", clipboard);
  detail::putOptional(j, "warning", warning);
  return j;
}

base::JsonResult<GuestInfo> GuestInfo::fromJson(const base::Json& json) {
  detail::Reader r(json, "guest");
  GuestInfo g;
  r.required("email", g.email);
  r.required("permission", g.permission);
  r.optional("sound", g.sound);
  r.optional("clipboard", g.clipboard);
  r.optional("warning", g.warning);
  // Read failures are not checked one by one; the outcome is what finish() returns.
  return r.finish(std::move(g));
}

}  // namespace halvern::host_control
