#pragma once

#include <algorithm>
#include <cmath>

#include "viewer-protocol/ByteReader.hpp"
#include "viewer-protocol/WireError.hpp"

namespace halvern::viewer_protocol::detail {

// A float that must be finite; infinities and NaN fail as input values.
inline WireResult<float> readFinite(ByteReader& reader) {
  auto v = reader.f32();
  if (!v) return v;
  if (!std::isfinite(*v)) return std::unexpected(WireError::invalidValue("non-finite input value"));
  return v;
}

// A finite fraction clamped to 0...1 (negative zero becomes 0).
inline WireResult<float> readUnitFraction(ByteReader& reader) {
  auto v = readFinite(reader);
  if (!v) return v;
  if (*v <= 0.0f) return 0.0f;
  return std::min(*v, 1.0f);
}

inline float clampMagnitude(float v, float limit) { return std::clamp(v, -limit, limit); }

}  // namespace halvern::viewer_protocol::detail
