#pragma once

#include "viewer-protocol/Hello.hpp"
#include "viewer-protocol/VideoCodec.hpp"

namespace halvern::halvern_host::engine {

// The codec a viewer gets, from the formats its Hello says it decodes.
struct CodecChoice {
  viewer_protocol::VideoCodec codec = viewer_protocol::VideoCodec::h264;
  bool chroma444 = false;
  bool operator==(const CodecChoice&) const = default;
};

namespace CodecPolicy {
// Without a list of formats a browser is taken to decode H.264 only and any
// other viewer all three; 4:4:4 HEVC needs the Hello's hevc444Decode too.
[[nodiscard]] CodecChoice choose(const viewer_protocol::Hello& hello);
}  // namespace CodecPolicy

}  // namespace halvern::halvern_host::engine
