/*
 * Lists the causes a viewer can give when asking for a key frame, with the wire word for each.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "viewer-protocol/WireEnum.hpp"

namespace halvern::viewer_protocol {

// Why a viewer asks for a key frame.
enum class KeyframeReason : uint8_t { frameLost, decoderError, resume, displayChanged };

template <>
struct WireEnum<KeyframeReason> {
  // A new reason needs its pair here and a larger size; more pairs than the size do not compile.
  static constexpr std::array<std::pair<KeyframeReason, std::string_view>, 4> cases{{
      {KeyframeReason::frameLost, "frameLost"},
      {KeyframeReason::decoderError, "decoderError"},
      {KeyframeReason::resume, "resume"},
      {KeyframeReason::displayChanged, "displayChanged"},
  }};
};

}  // namespace halvern::viewer_protocol
