/*
 * Converts the power status to JSON and back. The two functions are mirror images: a key added or
 * renamed in one must change in the other, or a written status no longer reads back.
 */
#include "HostControl/PowerStatus.hpp"

#include "HostControl/detail/JsonRead.hpp"

namespace halvern::host_control {

base::Json PowerStatus::toJson() const {
  base::Json j = base::Json::object();
  // Qualified because the member toJson() hides the free functions of that name that turn the
  // enums into JSON.
  j["source"] = host_control::toJson(source);
  j["hasBattery"] = hasBattery;
  j["keepAwake"] = keepAwake;
  j["keepAwakeOnBattery"] = keepAwakeOnBattery;
  j["keepingAwake"] = keepingAwake;
  j["wakeForNetwork"] = host_control::toJson(wakeForNetwork);
  j["restartAfterPowerFailure"] = host_control::toJson(restartAfterPowerFailure);
  j["startAtLogin"] = startAtLogin;
  return j;
}

base::JsonResult<PowerStatus> PowerStatus::fromJson(const base::Json& json) {
  detail::Reader r(json, "power");
  PowerStatus p;
  r.required("source", p.source);
  r.required("hasBattery", p.hasBattery);
  r.required("keepAwake", p.keepAwake);
  r.required("keepAwakeOnBattery", p.keepAwakeOnBattery);
  r.required("keepingAwake", p.keepingAwake);
  r.required("wakeForNetwork", p.wakeForNetwork);
  r.required("restartAfterPowerFailure", p.restartAfterPowerFailure);
  r.required("startAtLogin", p.startAtLogin);
  return r.finish(p);
}

}  // namespace halvern::host_control
