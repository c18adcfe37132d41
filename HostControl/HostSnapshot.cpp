/*
 * Converts the agent's state, and the smaller records inside it, to JSON and back. Each `toJson`
 * has a `fromJson` that names the same keys, so a renamed or added key must change in both.
 * Reading goes through a `detail::Reader`: the calls for the single fields are not checked one by
 * one, and the outcome comes from `finish` at the end. For a client with an older protocol,
 * `spoken` must run before `toJson`, because `toJson` knows nothing of versions.
 */
#include "HostControl/HostSnapshot.hpp"

#include <algorithm>

#include "HostControl/detail/JsonRead.hpp"
#include "HostControl/detail/JsonWrite.hpp"

namespace halvern::host_control {

base::Json PermissionReport::toJson() const {
  base::Json j = base::Json::object();
  // The namespace is spelled out because the member `toJson`, which takes no argument, hides the
  // free functions of that name inside this class.
  j["screenRecording"] = host_control::toJson(screenRecording);
  j["inputControl"] = host_control::toJson(inputControl);
  j["localNetwork"] = host_control::toJson(localNetwork);
  return j;
}

base::JsonResult<PermissionReport> PermissionReport::fromJson(const base::Json& json) {
  // The second argument names the record being read; it is not a key that is looked up here.
  detail::Reader r(json, "permissions");
  PermissionReport p;
  r.required("screenRecording", p.screenRecording);
  r.required("inputControl", p.inputControl);
  r.required("localNetwork", p.localNetwork);
  return r.finish(p);
}

base::Json AccountSummary::toJson() const {
  base::Json j = base::Json::object();
  j["email"] = email;
  return j;
}

base::JsonResult<AccountSummary> AccountSummary::fromJson(const base::Json& json) {
  detail::Reader r(json, "account");
  AccountSummary a;
  r.required("email", a.email);
  return r.finish(std::move(a));
}

base::Json ViewerInfo::toJson() const {
  base::Json j = base::Json::object();
  j["kind"] = host_control::toJson(kind);
  j["since"] = since;
  detail::putOptional(j, "deviceName", deviceName);
  detail::putOptional(j, "deviceInfo", deviceInfo);
  detail::putOptional(j, "guest", guest);
  detail::putOptional(j, "waitingForLink", waitingForLink);
  return j;
}

base::JsonResult<ViewerInfo> ViewerInfo::fromJson(const base::Json& json) {
  detail::Reader r(json, "viewer");
  ViewerInfo v;
  // Only `kind` and `since` are required; the other four may be absent, matching the `putOptional`
  // calls in `toJson`.
  r.required("kind", v.kind);
  r.required("since", v.since);
  r.optional("deviceName", v.deviceName);
  r.optional("deviceInfo", v.deviceInfo);
  r.optional("guest", v.guest);
  r.optional("waitingForLink", v.waitingForLink);
  return r.finish(std::move(v));
}

base::Json DisplayChoice::toJson() const {
  base::Json j = base::Json::object();
  j["id"] = id;
  j["name"] = name;
  j["isMain"] = isMain;
  j["selected"] = selected;
  return j;
}

base::JsonResult<DisplayChoice> DisplayChoice::fromJson(const base::Json& json) {
  detail::Reader r(json, "display");
  DisplayChoice d;
  r.required("id", d.id);
  r.required("name", d.name);
  r.required("isMain", d.isMain);
  r.required("selected", d.selected);
  return r.finish(std::move(d));
}

// Filters a copy, so the agent's own snapshot stays whole. Version 9 gets everything; version 8
// loses the preview time and the previewed entries, since its reader has no rule for them. A newer
// field or enum value that old clients can't read needs its own step here.
HostSnapshot HostSnapshot::spoken(int version) const {
  if (version > 8) return *this;
  HostSnapshot copy = *this;
  copy.lastPreviewAt.reset();
  // Unset `connections` stays unset. If previewed entries were the only ones, the field stays set
  // with an empty `recent` list.
  if (copy.connections) {
    std::erase_if(copy.connections->recent,
                  [](const ConnectionEntry& e) { return e.outcome == ConnectionEntry::Outcome::previewed; });
  }
  return copy;
}

base::Json HostSnapshot::toJson() const {
  base::Json j = base::Json::object();
  j["agentVersion"] = agentVersion;
  detail::putOptional(j, "account", account);
  j["macName"] = macName;
  j["permissions"] = permissions.toJson();
  j["browserAccess"] = browserAccess;
  j["network"] = host_control::toJson(network);
  j["server"] = host_control::toJson(server);
  detail::putOptional(j, "viewer", viewer);
  j["screen"] = host_control::toJson(screen);
  j["displays"] = detail::jsonOf(displays);
  detail::putOptional(j, "issue", issue);
  j["signInInProgress"] = signInInProgress;
  detail::putOptional(j, "lastAccountEmail", lastAccountEmail);
  detail::putOptional(j, "power", power);
  detail::putOptional(j, "accessCode", accessCode);
  detail::putOptional(j, "accessRequests", accessRequests);
  detail::putOptional(j, "pendingAccess", pendingAccess);
  // Tests whether the list is set, not whether it has entries: a set but empty list still writes
  // its key, while an unset one leaves the key out.
  if (blockedPeople) j["blockedPeople"] = detail::jsonOf(*blockedPeople);
  if (recentAccess) j["recentAccess"] = detail::jsonOf(*recentAccess);
  detail::putOptional(j, "connections", connections);
  detail::putOptional(j, "guestGrantLive", guestGrantLive);
  detail::putOptional(j, "remoteRestart", remoteRestart);
  detail::putOptional(j, "lastPreviewAt", lastPreviewAt);
  return j;
}

// The required keys are exactly those that `toJson` writes without a condition. A field added by a
// later protocol version belongs among the optional ones, as an older agent doesn't send it.
// `finish` receives the filled snapshot by move, so `s` must not be used after it.
base::JsonResult<HostSnapshot> HostSnapshot::fromJson(const base::Json& json) {
  detail::Reader r(json, "snapshot");
  HostSnapshot s;
  r.required("agentVersion", s.agentVersion);
  r.optional("account", s.account);
  r.required("macName", s.macName);
  r.required("permissions", s.permissions);
  r.required("browserAccess", s.browserAccess);
  r.required("network", s.network);
  r.required("server", s.server);
  r.optional("viewer", s.viewer);
  r.required("screen", s.screen);
  r.required("displays", s.displays);
  r.optional("issue", s.issue);
  r.required("signInInProgress", s.signInInProgress);
  r.optional("lastAccountEmail", s.lastAccountEmail);
  r.optional("power", s.power);
  r.optional("accessCode", s.accessCode);
  r.optional("accessRequests", s.accessRequests);
  r.optional("pendingAccess", s.pendingAccess);
  r.optional("blockedPeople", s.blockedPeople);
  r.optional("recentAccess", s.recentAccess);
  r.optional("connections", s.connections);
  r.optional("guestGrantLive", s.guestGrantLive);
  r.optional("remoteRestart", s.remoteRestart);
  r.optional("lastPreviewAt", s.lastPreviewAt);
  return r.finish(std::move(s));
}

}  // namespace halvern::host_control
