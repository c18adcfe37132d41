#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace halvern::viewer_protocol {

// Bounds of preview stills, preview messages and preview connections.
struct PreviewLimits {
  static constexpr int64_t maxEdge = 640;                                   // pixels, width and height of a still
  static constexpr int64_t maxImageBytes = 44'000;                          // bytes of one still's image
  static constexpr int64_t maxMessageBytes = 60'000;                        // bytes of a previewImage message's JSON
  static constexpr std::array<double, 3> jpegQualities = {0.6, 0.45, 0.3};  // tried in this order
  static constexpr int64_t coalesceMillis = 2'000;
  static constexpr int64_t maxConnections = 4;
  static constexpr int64_t idleSeconds = 20;
  static constexpr int64_t lifetimeSeconds = 60;
  // A request's maxWidth and maxHeight, both ends included.
  static constexpr int64_t requestEdgeMin = 1;
  static constexpr int64_t requestEdgeMax = 4'096;
  static constexpr int64_t maxFormats = 8;
  static constexpr int64_t maxFormatBytes = 16;  // UTF-8 bytes of one format word
  static constexpr std::string_view jpeg = "jpeg";
};

}  // namespace halvern::viewer_protocol
