/*
 * Converts the audio stream parameters to and from JSON through one shared field list.
 */
#include "viewer-protocol/AudioConfig.hpp"

#include "viewer-protocol/detail/JsonFields.hpp"

namespace halvern::viewer_protocol {
namespace {

// Both directions run this list, so a struct member not named here is neither written nor read.
constexpr auto fields = [](auto& io, auto& self) {
  io("available", self.available);
  io("codec", self.codec);
  io("sampleRate", self.sampleRate);
  io("channels", self.channels);
  io("frameMillis", self.frameMillis);
  io("epoch", self.epoch);
  io("playingOnMac", self.playingOnMac);
  io("canSilenceMac", self.canSilenceMac);
};

}  // namespace

base::Json AudioConfig::toJson() const { return detail::writeRecord(*this, fields); }

base::JsonResult<AudioConfig> AudioConfig::fromJson(const base::Json& json) {
  return detail::readRecord<AudioConfig>(json, fields);
}

}  // namespace halvern::viewer_protocol
