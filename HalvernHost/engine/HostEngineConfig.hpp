#pragma once

#include <cstdint>
#include <optional>

#include "HalvernHost/engine/FrameSourceKind.hpp"
#include "capture/IdleRefinement.hpp"

namespace halvern::halvern_host::engine {

// The engine's settings, fixed at construction (HostEngine::Config).
struct HostEngineConfig {
  double startBitrate = 2'500'000;        // bit/s, rate controller start and first encoder
  double maxBitrate = 50'000'000;         // bit/s, ceiling for native viewers
  double maxBrowserBitrate = 30'000'000;  // bit/s, ceiling for browser viewers
  int frameRate = 60;                     // capture and encoder frame rate
  bool reducedBrowserStart = true;
  FrameSourceKind source;
  bool displayStandby = true;
  std::optional<int> standbyFrameRate;
  AudioSourceKind audioSource = AudioSourceKind::system;
  std::optional<double> viewerSilenceLimit = 3.0;   // s
  std::optional<double> viewerHoldLimit = 35.0;     // s
  double staleInputWindow = 1.0;                    // s
  std::optional<double> relayInFlightLimitMillis;   // ms
  std::optional<double> pausedViewerSilenceLimit = 30.0;  // s
  double transportAliveReportGap = 5.0;                   // s
  std::optional<capture::IdleRefinement::Config> idleRefinement;
  bool disablesIdleRefinement = false;
};

}  // namespace halvern::halvern_host::engine
