/*
 * Picks the best codec that the viewer decodes, trying 4:4:4 HEVC, then HEVC, then H.264.
 */
#include "HalvernHost/engine/CodecPolicy.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace halvern::halvern_host::engine {

CodecChoice CodecPolicy::choose(const viewer_protocol::Hello& hello) {
  using viewer_protocol::ClientKind;
  using viewer_protocol::VideoCodec;
  std::vector<std::string> decodes;
  // An empty list counts as no list.
  if (hello.capabilities.decodes && !hello.capabilities.decodes->empty()) {
    decodes = *hello.capabilities.decodes;
  } else if (hello.clientKind == ClientKind::browser) {
    decodes = {"h264"};
  } else {
    decodes = {"h264", "hevc", "hevc444"};
  }
  const auto has = [&](std::string_view word) { return std::ranges::find(decodes, word) != decodes.end(); };
  // A list of only "hevc444" without hevc444Decode passes both HEVC tests and ends at H.264.
  if (has("hevc444") && hello.capabilities.hevc444Decode) {
    return {VideoCodec::hevc, true};
  }
  if (has("hevc")) {
    return {VideoCodec::hevc, false};
  }
  // Also the answer when the list names none of the known formats.
  return {VideoCodec::h264, false};
}

}  // namespace halvern::halvern_host::engine
