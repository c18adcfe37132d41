// Reads DATA_CHANNEL_OPEN messages as a browser sends them on a new stream.
// An accepted message writes back to the bytes it was read from (up to the
// end of its protocol; later bytes are ignored), and the written form reads
// to the same values.
#include <cstddef>
#include <cstdint>
#include <span>

#include "browser-webrtc/src/stack/detail/Dcep.hpp"

using namespace halvern::browser_webrtc::stack::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> message(data, size);
  const auto open = parseDcepOpen(message);
  if (!open) return 0;
  if (open->reliabilityKind() > 2) __builtin_trap();
  const auto written = writeDcepOpen(*open);
  if (written.size() > size || !std::equal(written.begin(), written.end(), data)) __builtin_trap();
  const auto again = parseDcepOpen(written);
  if (!again || again->label != open->label || again->protocol != open->protocol ||
      again->channelType != open->channelType || again->priority != open->priority ||
      again->reliability != open->reliability) {
    __builtin_trap();
  }
  return 0;
}
