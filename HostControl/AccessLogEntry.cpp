/*
 * Converts an access-log record to a JSON object and back. Both directions use the same ten keys,
 * so a key renamed in one function must be renamed in the other. The first five are required when
 * reading; the other five pass through the optional helpers both ways.
 */
#include "HostControl/AccessLogEntry.hpp"

#include "HostControl/detail/JsonRead.hpp"
#include "HostControl/detail/JsonWrite.hpp"

namespace halvern::host_control {

base::Json AccessLogEntry::toJson() const {
  base::Json j = base::Json::object();
  j["at"] = at;
  j["email"] = email;
  j["deviceName"] = deviceName;
  // The namespace is spelled out because the member toJson would otherwise hide the free function
  // that converts enum values.
  j["kind"] = host_control::toJson(kind);
  j["decision"] = host_control::toJson(decision);
  detail::putOptional(j, "started", started);
  detail::putOptional(j, "ended", ended);
  detail::putOptional(j, "endReason", endReason);
  detail::putOptional(j, "role", role);
  detail::putOptional(j, "account", account);
  return j;
}

base::JsonResult<AccessLogEntry> AccessLogEntry::fromJson(const base::Json& json) {
  detail::Reader r(json, "entry");
  AccessLogEntry e;
  r.required("at", e.at);
  r.required("email", e.email);
  r.required("deviceName", e.deviceName);
  r.required("kind", e.kind);
  r.required("decision", e.decision);
  r.optional("started", e.started);
  r.optional("ended", e.ended);
  r.optional("endReason", e.endReason);
  r.optional("role", e.role);
  r.optional("account", e.account);
  return r.finish(std::move(e));
}

}  // namespace halvern::host_control
