#pragma once

#include <optional>
#include <string_view>

#include "HostControl/detail/RawValue.hpp"
#include "base/Json.hpp"

namespace halvern::host_control {

// What kind of device a viewer uses. Raw values are those of the viewer
// protocol, so a value read from a viewer maps one to one.
struct DeviceInfo {
  enum class Kind { app, browser };
  enum class Platform { mac, iphone, ipad, windows, linux, android, chromeos, other };
  enum class Browser { chrome, safari, firefox, edge, other };

  Kind kind = Kind::app;
  Platform platform = Platform::other;
  std::optional<Browser> browser;

  bool operator==(const DeviceInfo&) const = default;

  // From a loosely typed value (the device of an access request): nothing
  // unless "kind" and "platform" are known raw values; an unknown or
  // mistyped "browser" only leaves the browser absent.
  [[nodiscard]] static std::optional<DeviceInfo> fromLooseJson(const base::Json* value);
  // Recognises the English browser phrases that DeviceWording writes
  // ("Chrome on a Mac", "A web browser on a Chromebook").
  [[nodiscard]] static std::optional<DeviceInfo> fromLegacyBrowserName(std::string_view text);

  [[nodiscard]] base::Json toJson() const;
  [[nodiscard]] static base::JsonResult<DeviceInfo> fromJson(const base::Json& json);
};

template <>
struct RawValues<DeviceInfo::Kind> {
  static constexpr std::array<std::string_view, 2> names{"app", "browser"};
};
template <>
struct RawValues<DeviceInfo::Platform> {
  static constexpr std::array<std::string_view, 8> names{"mac",   "iphone",  "ipad",     "windows",
                                                         "linux", "android", "chromeos", "other"};
};
template <>
struct RawValues<DeviceInfo::Browser> {
  static constexpr std::array<std::string_view, 5> names{"chrome", "safari", "firefox", "edge", "other"};
};

}  // namespace halvern::host_control
