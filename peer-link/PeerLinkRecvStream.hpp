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

// The receiving half of a stream; a cheap handle. Reads complete in order.
// Any thread; callbacks follow the rules in PeerLinkEndpoint.
class PeerLinkRecvStream {
 public:
  PeerLinkRecvStream(std::shared_ptr<detail::ConnectionCore> core, int64_t id);

  [[nodiscard]] int64_t id() const { return id_; }

  // Exactly n bytes; fails (stream kind) when the stream ends or is reset
  // first, or with the connection's error.
  void readExact(size_t n, std::function<void(PeerLinkResult<base::Bytes>)> done);
  // Between 1 and maxBytes bytes as soon as any are there; no value at the
  // end of the stream.
  void read(size_t maxBytes, std::function<void(PeerLinkResult<std::optional<base::Bytes>>)> done);
  // Tells the peer to stop sending; later reads fail.
  [[nodiscard]] PeerLinkResult<void> stop(uint64_t code);

 private:
  std::shared_ptr<detail::ConnectionCore> core_;
  int64_t id_;
};

}  // namespace halvern::peer_link
