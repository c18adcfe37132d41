#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Bytes.hpp"
#include "base/Clock.hpp"
#include "peer-link/PeerLinkAddrChangeCallback.hpp"
#include "peer-link/PeerLinkConnection.hpp"
#include "peer-link/PeerLinkEndpointAddr.hpp"
#include "peer-link/PeerLinkEndpointId.hpp"
#include "peer-link/PeerLinkError.hpp"
#include "peer-link/PeerLinkIncoming.hpp"
#include "peer-link/PeerLinkPreset.hpp"
#include "peer-link/PeerLinkRelayConfig.hpp"
#include "peer-link/PeerLinkSecretKey.hpp"
#include "peer-link/PeerLinkWatchHandle.hpp"

namespace boost::asio {
class io_context;
}

namespace halvern::peer_link {

namespace detail {
class EndpointCore;
}

// A bound endpoint of the QUIC peer-to-peer transport: known by its Ed25519
// public key, it dials other endpoints and (with a protocol list) accepts
// them, over UDP sockets served by one worker thread (its own, or the one
// serving Options::ioContext). With a relay set it keeps a connection to a
// home relay (the first of the set to admit it) and dials peers known only
// by key and relay URL through it.
//
// Callbacks, here and on connections, streams, attempts and watches: each
// runs on the worker thread with no lock of the transport held, and MAY
// call back into the transport (any member of the endpoint, its
// connections and streams, a watch's stop()), drop handles, or start the
// next operation; completions of one connection run in the order they
// completed. A callback must not block waiting for another completion of
// the transport: that one would need the thread it blocks. The members
// without a callback may be called from any thread.
class PeerLinkEndpoint {
 public:
  struct Config {
    size_t maxHandshakes = 64;      // incoming and outgoing, in progress at once
    size_t maxConnections = 1024;   // established or handshaking
    uint64_t handshakeTimeoutMicros = 10'000'000;
    uint64_t defaultMaxIdleMicros = 30'000'000;  // unless the preset sets one
    uint64_t maxStreamsPerDirection = 100;       // per connection, bidi and uni each
    uint64_t streamReceiveWindow = 1 << 20;
    uint64_t connectionReceiveWindow = 4 << 20;
    size_t streamSendBuffer = 1 << 20;           // queued, unacknowledged bytes per stream
    size_t datagramSendBuffer = 1 << 20;
    size_t datagramReceiveBuffer = 1 << 20;
    // Whether dialled servers see our certificate. Only tests turn it off,
    // to check that servers refuse such clients.
    bool presentClientCertificate = true;
    // PEM roots that relay servers' certificates must chain to; empty: the
    // system's.
    std::string relayTrustFile;
  };

  struct Options {
    std::shared_ptr<PeerLinkPreset> preset;  // absent: the minimal preset
    std::optional<std::string> bindAddress;  // one more socket to bind
    std::optional<PeerLinkSecretKey> secretKey;  // absent: a fresh key
    // Protocols accepted from dialling peers; absent: the endpoint only dials.
    std::optional<std::vector<base::Bytes>> alpns;
    PeerLinkRelayMode relayMode;
    Config config;
    // Outlives the endpoint and its connections; absent: the uptime clock.
    const base::Clock* clock = nullptr;
    // The context the endpoint runs on. The caller serves it from exactly
    // one thread (every completion runs there) and keeps it running while
    // the endpoint or any of its connections is in use; bind() called from
    // elsewhere waits for that thread. Absent: a thread of the endpoint's
    // own, joined once the endpoint and its connections are gone.
    boost::asio::io_context* ioContext = nullptr;
  };

  struct Stats {
    uint64_t incomingRefused = 0;  // over the handshake or connection bound
    uint64_t statelessResetsSent = 0;
    uint64_t packetsDropped = 0;   // unroutable or malformed
  };

  // Binds the sockets the preset asks for (the preset runs on the worker
  // thread; a call from that thread runs it at once) and answers once they
  // are bound. Fails when no socket could be
  // bound or the TLS identity cannot be made.
  [[nodiscard]] static PeerLinkResult<std::shared_ptr<PeerLinkEndpoint>> bind(Options options);

  ~PeerLinkEndpoint();
  PeerLinkEndpoint(const PeerLinkEndpoint&) = delete;
  PeerLinkEndpoint& operator=(const PeerLinkEndpoint&) = delete;

  [[nodiscard]] const PeerLinkEndpointId& id() const;
  [[nodiscard]] const PeerLinkSecretKey& secretKey() const;
  [[nodiscard]] PeerLinkEndpointAddr addr() const;
  // The local socket addresses bound, as "host:port".
  [[nodiscard]] std::vector<std::string> boundSockets() const;
  [[nodiscard]] const PeerLinkRelayMode& relayMode() const;
  [[nodiscard]] Stats stats() const;

  // Calls back once the endpoint can be reached: at once when it has a
  // socket, else (relayed paths only) once a home relay admitted it.
  void online(std::function<void()> done);
  // The callback hears of every later change of addr(): the home relay
  // found, lost or changed (interfaces are not watched yet).
  [[nodiscard]] PeerLinkWatchHandle watchAddr(std::shared_ptr<PeerLinkAddrChangeCallback> callback);

  // The next connection attempt, or no value once the endpoint is closed.
  void accept(std::function<void(std::optional<PeerLinkIncoming>)> done);
  // Dials the address's first direct address this endpoint has a socket
  // family for or, without one, the peer's key through the home relay when
  // the address names that relay; asks for the one protocol and answers once
  // the handshake is confirmed and the server proved it holds the address's
  // key.
  void connect(const PeerLinkEndpointAddr& address, base::Bytes alpn,
               std::function<void(PeerLinkResult<PeerLinkConnection>)> done);

  // Closes every connection (code 0, "endpoint closed") and the sockets.
  void close(std::function<void()> done);

 private:
  explicit PeerLinkEndpoint(std::shared_ptr<detail::EndpointCore> core);
  std::shared_ptr<detail::EndpointCore> core_;
};

}  // namespace halvern::peer_link
