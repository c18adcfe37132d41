/*
 * Lists the video codecs with their wire texts, from which WireEnum.hpp derives parsing and JSON.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "viewer-protocol/WireEnum.hpp"

namespace halvern::viewer_protocol {

// The video coding of a stream.
enum class VideoCodec : uint8_t { hevc, h264 };

template <>
struct WireEnum<VideoCodec> {
  // No fallback is named, so an unknown codec text fails to decode.
  static constexpr std::array<std::pair<VideoCodec, std::string_view>, 2> cases{{
      {VideoCodec::hevc, "hevc"},
      {VideoCodec::h264, "h264"},
  }};
};

}  // namespace halvern::viewer_protocol
