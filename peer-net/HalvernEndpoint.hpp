#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "admission/HandshakeDecision.hpp"
#include "peer-link/PeerLinkEndpoint.hpp"
#include "peer-net/AddressHints.hpp"
#include "peer-net/ApprovalEvent.hpp"
#include "peer-net/ConnectionTimeouts.hpp"
#include "peer-net/EndpointMode.hpp"
#include "peer-net/HandshakeHandle.hpp"
#include "peer-net/NetContext.hpp"
#include "peer-net/NetError.hpp"
#include "peer-net/NetworkConfig.hpp"
#include "peer-net/SessionStream.hpp"
#include "peer-net/TicketSession.hpp"
#include "trust-crypto/DeviceEntry.hpp"
#include "viewer-protocol/HelloAck.hpp"
#include "viewer-protocol/PreviewImage.hpp"
#include "viewer-protocol/PreviewRequest.hpp"

namespace halvern::peer_net {

class PreviewLink;

// The UTF-8 bytes of "halvern/1", the one protocol viewers speak.
[[nodiscard]] const base::Bytes& halvernALPN();

// Bounds of the accept loops against floods of half-open connections.
struct AcceptLoopConfig {
  // Handshakes (transport handshake up to admission) in progress at once;
  // attempts beyond it are refused.
  size_t maxHandshakes = 32;
};

// The transport's own limits and clock (tests); defaults otherwise.
struct EndpointTransportOptions {
  peer_link::PeerLinkEndpoint::Config config;
  const base::Clock* clock = nullptr;
};

// The newest address hints first, then every change the transport reports
// (only the newest unread one is kept). Destroying it stops the watch.
class AddressHintStream {
 public:
  AddressHintStream(std::shared_ptr<detail::AsyncQueue<AddressHints>> queue, peer_link::PeerLinkWatchHandle handle)
      : queue_(std::move(queue)), handle_(std::move(handle)) {}
  ~AddressHintStream() {
    queue_->close();
    handle_.stop();
  }
  AddressHintStream(const AddressHintStream&) = delete;
  AddressHintStream& operator=(const AddressHintStream&) = delete;

  [[nodiscard]] boost::asio::awaitable<std::optional<AddressHints>> next() {
    auto queue = queue_;
    co_return co_await queue->next();
  }

 private:
  std::shared_ptr<detail::AsyncQueue<AddressHints>> queue_;
  peer_link::PeerLinkWatchHandle handle_;
};

// The program's bound endpoint on the QUIC peer-to-peer transport. Shared
// between tasks; its state lives in the transport. Its tasks run on the
// context's executor.
class HalvernEndpoint : public std::enable_shared_from_this<HalvernEndpoint> {
 public:
  using Mode = EndpointMode;

  // The largest hello frame body read on a fresh connection.
  static constexpr int64_t maxHelloSize = 16384;
  static constexpr int64_t maxMessagesBeforeAck = 32;

  using AcceptConfig = AcceptLoopConfig;
  using TransportOptions = EndpointTransportOptions;

  // Without a key the transport chooses the identity. Fails with invalidKey
  // (a key not of 32 bytes), invalidNetworkConfig, or the transport's error.
  [[nodiscard]] static NetResult<std::shared_ptr<HalvernEndpoint>> bind(
      std::optional<base::Bytes> secretKey, Mode mode, const NetworkConfig& network,
      const ConnectionTimeouts& timeouts, bool acceptsConnections, NetContext context,
      TransportOptions transport = {});

  [[nodiscard]] static NetResult<std::string> publicKeyHex(base::ByteView secretKey);

  HalvernEndpoint(std::shared_ptr<peer_link::PeerLinkEndpoint> endpoint, NetworkConfig network, NetContext context);

  [[nodiscard]] base::Bytes publicKey() const;
  [[nodiscard]] std::string publicKeyHex() const;
  [[nodiscard]] peer_link::PeerLinkEndpointAddr address() const;
  [[nodiscard]] AddressHints addressHints() const;
  [[nodiscard]] std::unique_ptr<AddressHintStream> addressHintChanges();
  [[nodiscard]] std::vector<std::string> boundSockets() const;
  [[nodiscard]] const NetworkConfig& network() const { return network_; }
  [[nodiscard]] const NetContext& context() const { return context_; }
  [[nodiscard]] const std::shared_ptr<peer_link::PeerLinkEndpoint>& transport() const { return endpoint_; }

  [[nodiscard]] boost::asio::awaitable<void> online();
  [[nodiscard]] boost::asio::awaitable<void> close();

  // Counters of the accept loops of this endpoint.
  struct AcceptStats {
    uint64_t refusedOverLimit = 0;  // attempts refused at maxHandshakes
  };
  [[nodiscard]] AcceptStats acceptStats() const;

  // Host side, ticket sessions. authorize answers nothing to admit or the
  // refusal reason; it is called from several handshakes at once (on the
  // executor). onIncoming runs before each attempt is accepted.
  using TicketAuthorize = std::function<std::optional<viewer_protocol::SessionEndReason>(
      const viewer_protocol::Hello&, const base::Bytes& peerKey)>;
  [[nodiscard]] std::unique_ptr<SessionStream<TicketSession>> acceptTicketSessions(
      uint64_t handshakeTimeoutMicros, std::function<void()> onIncoming, TicketAuthorize authorize,
      AcceptConfig config = {});

  // Host side, handshake decisions: accepted viewers are answered with the
  // HelloAck that acknowledge gives before they are yielded.
  using DecisionAuthorize = std::function<boost::asio::awaitable<admission::HandshakeDecision>(
      viewer_protocol::Hello, base::Bytes peerKey)>;
  using Acknowledge =
      std::function<viewer_protocol::HelloAck(const viewer_protocol::Hello&, const trust_crypto::DeviceEntry&)>;
  [[nodiscard]] std::unique_ptr<SessionStream<AcceptedSession>> acceptSessions(uint64_t handshakeTimeoutMicros,
                                                                               DecisionAuthorize authorize,
                                                                               Acknowledge acknowledge,
                                                                               AcceptConfig config = {});

  // Viewer side. onApproval (may be empty) is called on the caller's task in
  // message order; handle (may be null) calls the attempt off. No default
  // arguments: a default argument would be a temporary in the caller's
  // co_await expression, which g++ 12 destroys twice.
  struct Connected {
    std::shared_ptr<HalvernSession> session;
    viewer_protocol::HelloAck ack;
  };
  [[nodiscard]] boost::asio::awaitable<NetResult<Connected>> connectSession(
      std::string hostID, std::optional<std::string> relayURL, std::vector<std::string> directAddresses,
      viewer_protocol::Hello hello, std::function<void(ApprovalEvent)> onApproval,
      std::shared_ptr<HandshakeHandle> handle);
  [[nodiscard]] boost::asio::awaitable<NetResult<Connected>> connectSession(
      std::string hostID, AddressHints hints, viewer_protocol::Hello hello,
      std::function<void(ApprovalEvent)> onApproval, std::shared_ptr<HandshakeHandle> handle);
  [[nodiscard]] boost::asio::awaitable<NetResult<Connected>> connectSession(trust_crypto::DeviceEntry device,
                                                                            peer_link::PeerLinkEndpointAddr address,
                                                                            viewer_protocol::Hello hello);

  struct PreviewConnected {
    std::shared_ptr<PreviewLink> link;
    viewer_protocol::PreviewImage still;
  };
  [[nodiscard]] boost::asio::awaitable<NetResult<PreviewConnected>> connectPreview(
      std::string hostID, std::optional<std::string> relayURL, std::vector<std::string> directAddresses,
      viewer_protocol::Hello hello, viewer_protocol::PreviewRequest request,
      std::shared_ptr<HandshakeHandle> handle);
  [[nodiscard]] boost::asio::awaitable<NetResult<PreviewConnected>> connectPreview(
      std::string hostID, AddressHints hints, viewer_protocol::Hello hello, viewer_protocol::PreviewRequest request,
      std::shared_ptr<HandshakeHandle> handle);

  // Dials and opens the control stream: the steps the connect operations
  // share (identity text, address, cancelled handle, dial, peer check,
  // stream, attach).
  [[nodiscard]] boost::asio::awaitable<NetResult<std::shared_ptr<HalvernSession>>> dialSession(
      const std::string& hostID, std::optional<std::string> relayURL, std::vector<std::string> directAddresses,
      const std::shared_ptr<HandshakeHandle>& handle);

 private:
  struct Counters;
  std::shared_ptr<peer_link::PeerLinkEndpoint> endpoint_;
  NetworkConfig network_;
  NetContext context_;
  std::shared_ptr<Counters> counters_;
};

}  // namespace halvern::peer_net
