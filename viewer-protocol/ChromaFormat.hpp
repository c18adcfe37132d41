/*
 * Ties each chroma format to its wire text through a WireEnum specialisation.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "viewer-protocol/WireEnum.hpp"

namespace halvern::viewer_protocol {

// The chroma sampling of a video stream.
enum class ChromaFormat : uint8_t { yuv420, yuv444 };

template <>
struct WireEnum<ChromaFormat> {
  // Unlike BrowserFamily's table, this one names no fallback case.
  static constexpr std::array<std::pair<ChromaFormat, std::string_view>, 2> cases{{
      {ChromaFormat::yuv420, "yuv420"},
      {ChromaFormat::yuv444, "yuv444"},
  }};
};

}  // namespace halvern::viewer_protocol
