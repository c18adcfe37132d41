#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "viewer-protocol/WireEnum.hpp"

namespace halvern::viewer_protocol {

// The features a viewer and the agent negotiate, in negotiation order.
// Feature lists travel as texts, so a word this side does not know survives
// decoding and never matches.
enum class ProtocolFeature : uint8_t {
  clipboardText,
  displaySwitch,
  longTermReference,
  inputDatagrams,
  audio,
  fecReedSolomon,
  trustedDevices,
  sameDevice,
  fastResume,
  timeLimit,
  lockOnEnd,
  movingClose,
  preview
};

template <>
struct WireEnum<ProtocolFeature> {
  static constexpr std::array<std::pair<ProtocolFeature, std::string_view>, 13> cases{{
      {ProtocolFeature::clipboardText, "clipboardText"},
      {ProtocolFeature::displaySwitch, "displaySwitch"},
      {ProtocolFeature::longTermReference, "longTermReference"},
      {ProtocolFeature::inputDatagrams, "inputDatagrams"},
      {ProtocolFeature::audio, "audio"},
      {ProtocolFeature::fecReedSolomon, "fecReedSolomon"},
      {ProtocolFeature::trustedDevices, "trustedDevices"},
      {ProtocolFeature::sameDevice, "sameDevice"},
      {ProtocolFeature::fastResume, "fastResume"},
      {ProtocolFeature::timeLimit, "timeLimit"},
      {ProtocolFeature::lockOnEnd, "lockOnEnd"},
      {ProtocolFeature::movingClose, "movingClose"},
      {ProtocolFeature::preview, "preview"},
  }};
};

// True when the list is present and holds the feature's wire text exactly.
[[nodiscard]] bool contains(const std::optional<std::vector<std::string>>& features, ProtocolFeature feature);

}  // namespace halvern::viewer_protocol
