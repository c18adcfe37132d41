#pragma once

namespace halvern::capture::detail {

// The packet durations libopus codes at 48 kHz: 2.5, 5, 10, 20, 40, 60 ms.
[[nodiscard]] inline bool isOpusFrameSize(int frameSamples) {
  switch (frameSamples) {
    case 120: case 240: case 480: case 960: case 1920: case 2880: return true;
    default: return false;
  }
}

}  // namespace halvern::capture::detail
