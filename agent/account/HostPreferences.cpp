/*
 * Turns the agent's settings into compact JSON bytes and back. encode() writes the stored fields;
 * decode() starts from a default-built object, overwrites what the JSON holds, and gives nothing
 * at all when a stored field other than the restart time has an unacceptable value. The two
 * trailing flags never reach the JSON: resetAccessSwitches() sets one and decode() the other, so a
 * caller must look at them on the object itself, since an encode and decode loses them.
 */
#include "agent/account/HostPreferences.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

#include "HostControl/detail/RawValue.hpp"

namespace halvern::agent::account {

using OrderedJson = nlohmann::ordered_json;

// Closed means true for askBeforeConnecting and false for the other three. This is not the default
// state, where accessRequests is true and askBeforeConnecting is false.
void HostPreferences::resetAccessSwitches() {
  browserAccess = false;
  accessRequests = false;
  askBeforeConnecting = true;
  remoteRestart = false;
  accessSwitchesReset = true;
}

base::Bytes HostPreferences::encode() const {
  OrderedJson j = OrderedJson::object();
  j["browserAccess"] = browserAccess;
  j["localNetwork"] = std::string(host_control::rawValue(localNetwork));
  if (selectedDisplay) j["selectedDisplay"] = *selectedDisplay;
  j["keepAwake"] = keepAwake;
  j["keepAwakeOnBattery"] = keepAwakeOnBattery;
  j["startAtLogin"] = startAtLogin;
  if (lastAccountEmail) j["lastAccountEmail"] = *lastAccountEmail;
  j["accessRequests"] = accessRequests;
  j["askBeforeConnecting"] = askBeforeConnecting;
  j["remoteRestart"] = remoteRestart;
  if (lastRemoteRestart) j["lastRemoteRestart"] = *lastRemoteRestart;
  // With its default handler dump() throws on invalid UTF-8, which the e-mail string could hold;
  // `replace` writes U+FFFD instead.
  const std::string text = j.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
  return base::Bytes(text.begin(), text.end());
}

namespace {

// False on a present value of the wrong type.
bool readBool(const base::Json& object, const char* key, bool& out) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

}  // namespace

std::optional<HostPreferences> HostPreferences::decode(base::ByteView bytes) {
  const base::Json object = base::Json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (object.is_discarded() || !object.is_object()) return std::nullopt;
  HostPreferences p;
  // A stored false sets the flag, and a value of another type is ignored. encode() does not write
  // this key, so the flag cannot come from its output.
  if (const auto it = object.find("allowRemoteAccess"); it != object.end() && it->is_boolean()) {
    p.droppedLocalPause = !it->get<bool>();
  }
  if (!readBool(object, "browserAccess", p.browserAccess)) return std::nullopt;
  if (const auto it = object.find("localNetwork"); it != object.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    const auto status = host_control::fromRawValue<host_control::PermissionStatus>(it->get_ref<const std::string&>());
    if (!status) return std::nullopt;
    p.localNetwork = *status;
  }
  if (const auto it = object.find("selectedDisplay"); it != object.end() && !it->is_null()) {
    // Tested first because is_number_integer() is also true for unsigned numbers, and the next
    // branch would refuse them.
    if (it->is_number_unsigned()) {
      const auto v = it->get<uint64_t>();
      if (v > UINT32_MAX) return std::nullopt;
      p.selectedDisplay = static_cast<uint32_t>(v);
    } else if (it->is_number_integer()) {
      return std::nullopt;  // negative
    } else if (it->is_number_float()) {
      const double v = it->get<double>();
      // Whole numbers in float form pass: 2.0 gives 2, while 2.5 and 4294967296.0 fail. The range
      // check must precede the cast, which is undefined outside uint32_t.
      if (!(v >= 0 && v <= 4294967295.0) || std::floor(v) != v) return std::nullopt;
      p.selectedDisplay = static_cast<uint32_t>(v);
    } else {
      return std::nullopt;
    }
  }
  if (!readBool(object, "keepAwake", p.keepAwake) || !readBool(object, "keepAwakeOnBattery", p.keepAwakeOnBattery) ||
      !readBool(object, "startAtLogin", p.startAtLogin)) {
    return std::nullopt;
  }
  if (const auto it = object.find("lastAccountEmail"); it != object.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    p.lastAccountEmail = it->get<std::string>();
  }
  if (!readBool(object, "accessRequests", p.accessRequests) ||
      !readBool(object, "askBeforeConnecting", p.askBeforeConnecting) ||
      !readBool(object, "remoteRestart", p.remoteRestart)) {
    return std::nullopt;
  }
  // An unreadable restart time is dropped, not fatal.
  if (const auto it = object.find("lastRemoteRestart"); it != object.end() && it->is_number()) {
    const double v = it->get<double>();
    if (std::isfinite(v)) p.lastRemoteRestart = v;
  }
  return p;
}

}  // namespace halvern::agent::account
