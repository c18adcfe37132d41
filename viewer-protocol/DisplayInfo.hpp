#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Json.hpp"

namespace halvern::viewer_protocol {

// One display of the Mac.
struct DisplayInfo {
  uint32_t id = 0;  // the same number names the display in stream and display messages
  std::string name;
  int64_t pixelWidth = 0;
  int64_t pixelHeight = 0;
  double scale = 0;  // pixels per point
  bool isMain = false;

  bool operator==(const DisplayInfo&) const = default;

  [[nodiscard]] base::Json toJson() const;
  [[nodiscard]] static base::JsonResult<DisplayInfo> fromJson(const base::Json& json);
};

}  // namespace halvern::viewer_protocol
