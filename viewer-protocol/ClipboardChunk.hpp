#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Json.hpp"

namespace halvern::viewer_protocol {

// One chunk of clipboard text. Reading checks only the JSON types; the
// clipboard inbox checks the ranges.
struct ClipboardChunk {
  uint64_t seq = 0;   // the clipboard offer the chunk belongs to
  int64_t index = 0;  // from 0
  int64_t count = 0;  // chunks of the transfer
  std::string text;

  bool operator==(const ClipboardChunk&) const = default;

  [[nodiscard]] base::Json toJson() const;
  [[nodiscard]] static base::JsonResult<ClipboardChunk> fromJson(const base::Json& json);
};

}  // namespace halvern::viewer_protocol
