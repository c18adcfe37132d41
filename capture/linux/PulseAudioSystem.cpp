/*
 * Answers permission checks and opens monitor recordings by handing the stored server name and
 * spawn function to PulseMonitorStream::open().
 */
#include "capture/linux/PulseAudioSystem.hpp"

#include "capture/linux/PulseMonitorStream.hpp"

namespace halvern::capture::platform {

PulseAudioSystem::PulseAudioSystem(std::string server, base::SpawnFunction spawn)
    : server_(std::move(server)), spawn_(std::move(spawn)) {}

bool PulseAudioSystem::hasPermission() {
  // Success carries a null stream here, so only has_value() is meaningful; the pointer must not be
  // used.
  return PulseMonitorStream::open(server_, AudioOutput{}, spawn_, true).has_value();
}

std::expected<std::unique_ptr<AudioStream>, CaptureError> PulseAudioSystem::openMonitor(AudioOutput output) {
  auto stream = PulseMonitorStream::open(server_, std::move(output), spawn_);
  if (!stream) return std::unexpected(stream.error());
  return std::unique_ptr<AudioStream>(std::move(*stream));
}

}  // namespace halvern::capture::platform
