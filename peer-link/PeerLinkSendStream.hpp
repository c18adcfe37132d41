#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/Bytes.hpp"
#include "peer-link/PeerLinkError.hpp"

namespace halvern::peer_link {

namespace detail {
class ConnectionCore;
}

// The sending half of a stream; a cheap handle. Any thread; callbacks follow
// the rules in PeerLinkEndpoint.
class PeerLinkSendStream {
 public:
  PeerLinkSendStream(std::shared_ptr<detail::ConnectionCore> core, int64_t id);

  [[nodiscard]] int64_t id() const { return id_; }

  // Queues all of the bytes, waiting while the stream's send buffer is full
  // (flow control); completes when the last byte is queued. Writes complete
  // in order.
  void writeAll(base::Bytes data, std::function<void(PeerLinkResult<void>)> done);
  // Ends the stream after what was written.
  [[nodiscard]] PeerLinkResult<void> finish();
  // Abandons the stream with an application code.
  [[nodiscard]] PeerLinkResult<void> reset(uint64_t code);
  // Higher sends first; equal priorities take turns. Default 0.
  [[nodiscard]] PeerLinkResult<void> setPriority(int32_t priority);
  [[nodiscard]] PeerLinkResult<int32_t> priority() const;
  // Calls back once the send side is over: the peer acknowledged everything
  // after finish() (no code), or it stopped the stream (its code when the
  // QUIC library reports one; it does once the stream is fully closed).
  void stopped(std::function<void(PeerLinkResult<std::optional<uint64_t>>)> done);

 private:
  std::shared_ptr<detail::ConnectionCore> core_;
  int64_t id_;
};

}  // namespace halvern::peer_link
