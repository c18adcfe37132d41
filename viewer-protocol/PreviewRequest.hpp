#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/Json.hpp"

namespace halvern::viewer_protocol {

// A waiting viewer's request for a preview still.
struct PreviewRequest {
  uint32_t seq = 0;                  // echoed by the answer
  int64_t maxWidth = 0;              // pixels, 1 to 4,096
  int64_t maxHeight = 0;             // pixels, 1 to 4,096
  std::vector<std::string> formats;  // 1 to 8 words of 1 to 16 UTF-8 bytes

  // True when `formats` holds exactly this word.
  [[nodiscard]] bool accepts(std::string_view format) const;

  bool operator==(const PreviewRequest&) const = default;

  [[nodiscard]] base::Json toJson() const;
  // Fails as corrupt data with "preview size out of range" or "bad preview
  // formats" when the values break the limits above.
  [[nodiscard]] static base::JsonResult<PreviewRequest> fromJson(const base::Json& json);
};

}  // namespace halvern::viewer_protocol
