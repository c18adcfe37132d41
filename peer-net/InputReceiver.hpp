#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>

#include "peer-net/HalvernSession.hpp"
#include "viewer-protocol/InputBatch.hpp"

namespace halvern::peer_net {

// The agent's end of a viewer's input stream.
struct InputReceiver {
  static constexpr int64_t maxFrameBody = 1'048'576;

  // Accepts the viewer's first unidirectional stream and hands each batch
  // to the handler, on this task, in stream order. Returns silently at the
  // first read error, a length above 1 MiB or an undecodable body; the
  // connection is not closed here.
  [[nodiscard]] static boost::asio::awaitable<void> run(std::shared_ptr<HalvernSession> session,
                                                        std::function<void(viewer_protocol::InputBatch)> handle);
};

}  // namespace halvern::peer_net
