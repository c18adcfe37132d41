#pragma once

#include <string>

#include "HostControl/DeviceInfo.hpp"

namespace halvern::host_control {

// How a viewer's device is named in words ("Halvern on iPhone",
// "Chrome on a Mac"). Looked up anew on every call.
struct DeviceWording {
  [[nodiscard]] static std::string label(const DeviceInfo& device);
};

}  // namespace halvern::host_control
