#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Bytes.hpp"
#include "base/Json.hpp"

namespace halvern::viewer_protocol {

// The cursor's picture. `hash` is the 32-bit FNV-1a hash of `png`; cursor
// position datagrams name the current shape by it.
struct CursorShape {
  uint32_t hash = 0;
  base::Bytes png;         // a PNG file
  double hotX = 0;   // hot spot, points from the left of the picture
  double hotY = 0;   // hot spot, points from the top of the picture
  double scale = 1;  // pixels per point of the picture

  bool operator==(const CursorShape&) const = default;

  [[nodiscard]] base::Json toJson() const;
  [[nodiscard]] static base::JsonResult<CursorShape> fromJson(const base::Json& json);
};

}  // namespace halvern::viewer_protocol
