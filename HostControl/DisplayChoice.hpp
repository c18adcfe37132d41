#pragma once

#include <cstdint>
#include <string>

#include "base/Json.hpp"

namespace halvern::host_control {

// One display of the Mac as offered to the user.
struct DisplayChoice {
  uint32_t id = 0;  // the value `selectDisplay` carries
  std::string name;
  bool isMain = false;
  bool selected = false;

  bool operator==(const DisplayChoice&) const = default;

  [[nodiscard]] base::Json toJson() const;
  [[nodiscard]] static base::JsonResult<DisplayChoice> fromJson(const base::Json& json);
};

}  // namespace halvern::host_control
