// The client's decoder of agent frames (the snapshot and every record in
// it): no crash, and what decodes round-trips.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "HostControl/FrameCodec.hpp"

using namespace halvern::host_control;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto frame = FrameCodec::decodeAgent(halvern::base::ByteView(data, size));
  if (!frame) return 0;
  auto again = FrameCodec::encode(*frame);
  if (!again) return 0;  // a decoded value may be too large to send again
  auto back = FrameCodec::decodeAgent(halvern::base::ByteView(*again).subspan(4));
  if (!back || !(*back == *frame)) std::abort();
  return 0;
}
