/*
 * Converts a device descriptor to and from JSON through one shared field list, and hashes it by
 * folding its fields into a running seed. The hash covers the same four fields as the defaulted
 * comparison, so equal descriptors hash alike.
 */
#include "viewer-protocol/DeviceDescriptor.hpp"

#include "viewer-protocol/detail/JsonFields.hpp"

namespace halvern::viewer_protocol {
namespace {

void mix(std::size_t& seed, std::size_t value) {
  // boost::hash_combine's mixing step.
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

// Members in field order: reading stops at the first that fails.
constexpr auto fields = [](auto& io, auto& self) {
  io("kind", self.kind);
  io("platform", self.platform);
  io("browser", self.browser);
  io("model", self.model);
};

}  // namespace

base::Json DeviceDescriptor::toJson() const { return detail::writeRecord(*this, fields); }

base::JsonResult<DeviceDescriptor> DeviceDescriptor::fromJson(const base::Json& json) {
  return detail::readRecord<DeviceDescriptor>(json, fields);
}

std::size_t DeviceDescriptor::hashValue() const {
  std::size_t seed = 0;
  mix(seed, std::hash<DeviceKind>{}(kind));
  mix(seed, std::hash<DevicePlatform>{}(platform));
  // The presence mark keeps absent and empty apart: an absent model feeds only 0, an empty one
  // feeds 1 and then the empty string's hash.
  mix(seed, browser.has_value());
  if (browser) mix(seed, std::hash<BrowserFamily>{}(*browser));
  mix(seed, model.has_value());
  if (model) mix(seed, std::hash<std::string>{}(*model));
  return seed;
}

}  // namespace halvern::viewer_protocol
