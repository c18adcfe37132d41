#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Json.hpp"
#include "viewer-protocol/DisplayInfo.hpp"

namespace halvern::viewer_protocol {

// The Mac's displays and the one shown now.
struct DisplayList {
  std::vector<DisplayInfo> displays;  // may be empty
  uint32_t selectedID = 0;

  bool operator==(const DisplayList&) const = default;

  [[nodiscard]] base::Json toJson() const;
  [[nodiscard]] static base::JsonResult<DisplayList> fromJson(const base::Json& json);
};

}  // namespace halvern::viewer_protocol
