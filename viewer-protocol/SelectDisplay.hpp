#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Json.hpp"

namespace halvern::viewer_protocol {

// The viewer's request to show another display.
struct SelectDisplay {
  uint32_t displayID = 0;
  uint32_t requestID = 0;  // returned in the answer

  bool operator==(const SelectDisplay&) const = default;

  [[nodiscard]] base::Json toJson() const;
  [[nodiscard]] static base::JsonResult<SelectDisplay> fromJson(const base::Json& json);
};

}  // namespace halvern::viewer_protocol
