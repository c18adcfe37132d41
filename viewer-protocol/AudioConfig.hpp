#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Json.hpp"

namespace halvern::viewer_protocol {

// The agent's audio stream parameters.
struct AudioConfig {
  bool available = false;  // audio is on offer for this session
  std::string codec;       // "opus" from the agent
  int64_t sampleRate = 0;  // samples per second
  int64_t channels = 0;
  double frameMillis = 0;  // duration of one audio frame
  uint8_t epoch = 0;       // the epoch the audio datagrams carry
  bool playingOnMac = false;
  bool canSilenceMac = false;

  bool operator==(const AudioConfig&) const = default;

  [[nodiscard]] base::Json toJson() const;
  [[nodiscard]] static base::JsonResult<AudioConfig> fromJson(const base::Json& json);
};

}  // namespace halvern::viewer_protocol
