#include "capture/linux/PulseAudioSystem.hpp"

#include "capture/linux/PulseMonitorStream.hpp"

namespace halvern::capture::platform {

PulseAudioSystem::PulseAudioSystem(std::string server) : server_(std::move(server)) {}

bool PulseAudioSystem::hasPermission() {
  return PulseMonitorStream::open(server_, AudioOutput{}, true).has_value();
}

std::expected<std::unique_ptr<AudioStream>, CaptureError> PulseAudioSystem::openMonitor(AudioOutput output) {
  auto stream = PulseMonitorStream::open(server_, std::move(output));
  if (!stream) return std::unexpected(stream.error());
  return std::unique_ptr<AudioStream>(std::move(*stream));
}

}  // namespace halvern::capture::platform
