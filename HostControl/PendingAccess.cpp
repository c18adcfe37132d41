/*
 * Converts a pending access request to and from JSON. The two methods must use the same keys and
 * agree on which fields are optional, or a written request would not read back as it was.
 */
#include "HostControl/PendingAccess.hpp"

#include "HostControl/detail/JsonRead.hpp"
#include "HostControl/detail/JsonWrite.hpp"

namespace halvern::host_control {

base::Json PendingAccess::toJson() const {
  base::Json j = base::Json::object();
  j["id"] = id;
  j["email"] = email;
  j["emailVerified"] = emailVerified;
  j["deviceName"] = deviceName;
  detail::putOptional(j, "deviceInfo", deviceInfo);
  // The namespace is spelled out because a plain toJson would find this member function, which
  // takes no arguments, and hide the free ones.
  j["kind"] = host_control::toJson(kind);
  j["expiresAt"] = expiresAt;
  j["phase"] = host_control::toJson(phase);
  detail::putOptional(j, "knownBefore", knownBefore);
  detail::putOptional(j, "emailIntl", emailIntl);
  detail::putOptional(j, "accountCreated", accountCreated);
  detail::putOptional(j, "ownDevice", ownDevice);
  return j;
}

base::JsonResult<PendingAccess> PendingAccess::fromJson(const base::Json& json) {
  detail::Reader r(json, "pendingAccess");
  PendingAccess p;
  r.required("id", p.id);
  r.required("email", p.email);
  r.required("emailVerified", p.emailVerified);
  r.required("deviceName", p.deviceName);
  r.optional("deviceInfo", p.deviceInfo);
  r.required("kind", p.kind);
  r.required("expiresAt", p.expiresAt);
  r.required("phase", p.phase);
  r.optional("knownBefore", p.knownBefore);
  r.optional("emailIntl", p.emailIntl);
  r.optional("accountCreated", p.accountCreated);
  r.optional("ownDevice", p.ownDevice);
  // The results of the single reads are not looked at here; finish alone decides between the
  // filled value and an error.
  return r.finish(std::move(p));
}

}  // namespace halvern::host_control
