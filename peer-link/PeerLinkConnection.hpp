#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Bytes.hpp"
#include "peer-link/PeerLinkBiStream.hpp"
#include "peer-link/PeerLinkConnectionStats.hpp"
#include "peer-link/PeerLinkEndpointId.hpp"
#include "peer-link/PeerLinkError.hpp"
#include "peer-link/PeerLinkPathChangeCallback.hpp"
#include "peer-link/PeerLinkPathSnapshot.hpp"
#include "peer-link/PeerLinkRecvStream.hpp"
#include "peer-link/PeerLinkSendStream.hpp"
#include "peer-link/PeerLinkWatchHandle.hpp"

namespace halvern::peer_link {

namespace detail {
class ConnectionCore;
}

// An established connection; a cheap handle (copies share the connection).
// Dropping every handle does not close it: close() does, or the idle timeout.
// Completions run on the endpoint's worker thread and may call back into the
// connection (see PeerLinkEndpoint for the callback rules); the other
// members may be called from any thread.
class PeerLinkConnection {
 public:
  explicit PeerLinkConnection(std::shared_ptr<detail::ConnectionCore> core);

  // The peer's identity, as its certificate proved it.
  [[nodiscard]] PeerLinkEndpointId remoteId() const;
  // The application protocol both sides agreed on.
  [[nodiscard]] base::Bytes alpn() const;

  void openBi(std::function<void(PeerLinkResult<PeerLinkBiStream>)> done);
  void openUni(std::function<void(PeerLinkResult<PeerLinkSendStream>)> done);
  // The next stream the peer opens, in the order the peer opened them.
  void acceptBi(std::function<void(PeerLinkResult<PeerLinkBiStream>)> done);
  void acceptUni(std::function<void(PeerLinkResult<PeerLinkRecvStream>)> done);

  // Queues one unreliable datagram and returns at once. Errors are of the
  // datagram kind ("TooLarge", "UnsupportedByPeer", "SendBufferFull") or
  // the connection's close error once it is closed.
  [[nodiscard]] PeerLinkResult<void> sendDatagram(base::ByteView data);
  // The next datagram that arrived; fails once the connection is closed.
  void readDatagram(std::function<void(PeerLinkResult<base::Bytes>)> done);
  // The largest datagram payload that can be sent now; absent when the peer
  // takes none.
  [[nodiscard]] std::optional<size_t> maxDatagramSize() const;
  // Free bytes in the datagram send queue.
  [[nodiscard]] size_t datagramSendBufferSpace() const;

  // Closes with an application error code and reason; later calls do
  // nothing. The peer's close reason then reads "closed by peer: R (code N)".
  void close(uint64_t code, base::ByteView reason);
  // Calls back with the close reason once the connection is closed by either
  // side (at once when it already is).
  void closed(std::function<void(std::string)> done);
  // How the connection ended, absent while open: "closed by peer: R (code
  // N)", "reset by peer", "timed out", "closed locally: R (code N)", ...
  [[nodiscard]] std::optional<std::string> closeReason() const;

  [[nodiscard]] std::optional<double> rttMillis() const;
  [[nodiscard]] std::vector<PeerLinkPathSnapshot> paths() const;
  [[nodiscard]] PeerLinkConnectionStats stats() const;
  [[nodiscard]] PeerLinkWatchHandle watchPaths(std::shared_ptr<PeerLinkPathChangeCallback> callback);

  friend bool operator==(const PeerLinkConnection& a, const PeerLinkConnection& b) {
    return a.core_ == b.core_;
  }

 private:
  std::shared_ptr<detail::ConnectionCore> core_;
};

}  // namespace halvern::peer_link
