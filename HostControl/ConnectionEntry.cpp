/*
 * Converts one connection history entry, and the connections state that holds a list of them, to
 * and from JSON. Absent optional fields go through putOptional() and optional(), the others
 * through plain assignment and required(), so a field that changes between the two must change in
 * both directions.
 */
#include "HostControl/ConnectionEntry.hpp"

#include "HostControl/ConnectionsState.hpp"
#include "HostControl/detail/JsonRead.hpp"
#include "HostControl/detail/JsonWrite.hpp"

namespace halvern::host_control {

base::Json ConnectionEntry::toJson() const {
  base::Json j = base::Json::object();
  j["at"] = at;
  detail::putOptional(j, "endedAt", endedAt);
  // The namespace must be named: inside this member, plain toJson would find only the member,
  // which takes no argument.
  j["kind"] = host_control::toJson(kind);
  detail::putOptional(j, "device", device);
  j["outcome"] = host_control::toJson(outcome);
  return j;
}

base::JsonResult<ConnectionEntry> ConnectionEntry::fromJson(const base::Json& json) {
  detail::Reader r(json, "connection");
  ConnectionEntry e;
  r.required("at", e.at);
  r.optional("endedAt", e.endedAt);
  r.required("kind", e.kind);
  r.optional("device", e.device);
  r.required("outcome", e.outcome);
  return r.finish(std::move(e));
}

base::Json ConnectionsState::toJson() const {
  base::Json j = base::Json::object();
  j["askBeforeConnecting"] = askBeforeConnecting;
  j["recent"] = detail::jsonOf(recent);
  return j;
}

base::JsonResult<ConnectionsState> ConnectionsState::fromJson(const base::Json& json) {
  detail::Reader r(json, "connections");
  ConnectionsState s;
  r.required("askBeforeConnecting", s.askBeforeConnecting);
  r.required("recent", s.recent);
  return r.finish(std::move(s));
}

}  // namespace halvern::host_control
