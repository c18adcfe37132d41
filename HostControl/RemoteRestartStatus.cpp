/*
 * Converts the remote-restart status to JSON and back, with the same three keys on both sides.
 */
#include "HostControl/RemoteRestartStatus.hpp"

#include "HostControl/detail/JsonRead.hpp"
#include "HostControl/detail/JsonWrite.hpp"

namespace halvern::host_control {

base::Json RemoteRestartStatus::toJson() const {
  base::Json j = base::Json::object();
  j["allowed"] = allowed;
  j["consent"] = host_control::toJson(consent);
  // Unlike the other two members, this one is written and read as optional, which keeps "not
  // reported" apart from false.
  detail::putOptional(j, "unanswered", unanswered);
  return j;
}

base::JsonResult<RemoteRestartStatus> RemoteRestartStatus::fromJson(const base::Json& json) {
  detail::Reader r(json, "remoteRestart");
  RemoteRestartStatus s;
  r.required("allowed", s.allowed);
  r.required("consent", s.consent);
  r.optional("unanswered", s.unanswered);
  return r.finish(std::move(s));
}

}  // namespace halvern::host_control
