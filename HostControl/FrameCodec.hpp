#pragma once

#include <expected>

#include "HostControl/AgentFrame.hpp"
#include "HostControl/ClientFrame.hpp"
#include "HostControl/FrameError.hpp"
#include "base/Bytes.hpp"

namespace halvern::host_control {

// Frames to bytes and back: a 4-byte big-endian length, then the JSON body
// (keys sorted, no white space, "/" escaped). Stateless; any thread.
struct FrameCodec {
  // The framed bytes; `tooLarge` with the body length above the limit, or
  // `unencodable`.
  [[nodiscard]] static std::expected<base::Bytes, FrameError> encode(const ClientFrame& frame);
  [[nodiscard]] static std::expected<base::Bytes, FrameError> encode(const AgentFrame& frame);
  // One body without its length; any failure is `malformed`, its cause dropped.
  [[nodiscard]] static std::expected<ClientFrame, FrameError> decodeClient(base::ByteView body);
  [[nodiscard]] static std::expected<AgentFrame, FrameError> decodeAgent(base::ByteView body);

  // Bodies nested deeper than this are refused before parsing.
  static constexpr int kMaxDepth = 64;
};

}  // namespace halvern::host_control
