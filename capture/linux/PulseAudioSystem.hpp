#pragma once

#include <string>

#include "base/ThreadSpawner.hpp"
#include "capture/AudioSystem.hpp"

namespace halvern::capture::platform {

// What the machine plays, from PulseAudio: the monitor source of the
// default sink, recorded as 48 kHz stereo 32-bit float in 10 ms fragments,
// each buffer stamped with its capture time (now minus what is still
// buffered for us). "Permission" means the server accepts a connection.
// Everything played to the sink is heard, the agent's own sounds included:
// the monitor source cannot leave out one client.
class PulseAudioSystem final : public AudioSystem {
 public:
  // "" means the default server ($PULSE_SERVER or the user's runtime dir).
  // `spawn` (which outlives the system and its streams) stops a stream's
  // loop when the stream is stopped from its own callback.
  PulseAudioSystem(std::string server, base::SpawnFunction spawn);

  [[nodiscard]] bool hasPermission() override;
  // noDisplay when the server has no default sink.
  [[nodiscard]] std::expected<std::unique_ptr<AudioStream>, CaptureError> openMonitor(AudioOutput output) override;

 private:
  const std::string server_;
  const base::SpawnFunction spawn_;
};

}  // namespace halvern::capture::platform
