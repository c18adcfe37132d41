#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "base/Json.hpp"
#include "viewer-protocol/BrowserFamily.hpp"
#include "viewer-protocol/DeviceKind.hpp"
#include "viewer-protocol/DevicePlatform.hpp"

namespace halvern::viewer_protocol {

// What a viewer says about its device. Data only: the JSON form checks JSON
// types, nothing else. A `browser` on an `app` descriptor or a `model` longer
// than maxModelBytes survive JSON unchanged; readers that need the canonical
// binary form refuse them there.
struct DeviceDescriptor {
  // Largest model, in UTF-8 bytes, that the canonical binary form accepts.
  static constexpr std::size_t maxModelBytes = 32;

  DeviceKind kind = DeviceKind::app;
  DevicePlatform platform = DevicePlatform::other;
  std::optional<BrowserFamily> browser = std::nullopt;  // absent for native applications
  std::optional<std::string> model = std::nullopt;      // absent and empty differ

  bool operator==(const DeviceDescriptor&) const = default;

  // Keys "kind", "platform", and "browser"/"model" only when present.
  [[nodiscard]] base::Json toJson() const;
  // Requires "kind" and "platform"; "browser" and "model" may be missing or null.
  [[nodiscard]] static base::JsonResult<DeviceDescriptor> fromJson(const base::Json& json);

  // Feeds all four fields, each optional one with a presence mark first.
  [[nodiscard]] std::size_t hashValue() const;
};

}  // namespace halvern::viewer_protocol

template <>
struct std::hash<halvern::viewer_protocol::DeviceDescriptor> {
  std::size_t operator()(const halvern::viewer_protocol::DeviceDescriptor& d) const noexcept { return d.hashValue(); }
};
