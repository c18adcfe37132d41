#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "peer-link/PeerLinkConnection.hpp"
#include "peer-net/ControlStream.hpp"
#include "peer-net/NetContext.hpp"
#include "peer-net/PathTelemetry.hpp"
#include "base/Bytes.hpp"
#include "viewer-protocol/SessionEndReason.hpp"

namespace halvern::peer_net {

// One viewer connection: the transport connection, its control stream and
// the peer's 32-byte key. Everything it reports is read from the transport
// at the moment of the call; every member may be called from any thread.
// Releasing the last reference neither closes the connection nor the stream.
class HalvernSession : public std::enable_shared_from_this<HalvernSession> {
 public:
  // How long end() waits for the viewer to close after the end message.
  static constexpr uint64_t endBoundMicros = 1'000'000;

  HalvernSession(peer_link::PeerLinkConnection connection, std::shared_ptr<ControlStream> control,
                 base::Bytes peerKey, NetContext context);

  [[nodiscard]] const peer_link::PeerLinkConnection& connection() const { return connection_; }
  [[nodiscard]] const std::shared_ptr<ControlStream>& control() const { return control_; }
  [[nodiscard]] const base::Bytes& peerKey() const { return peerKey_; }
  [[nodiscard]] const NetContext& context() const { return context_; }

  // Closes with code 0 and the reason's text; later calls have no effect.
  void close(viewer_protocol::SessionEndReason reason) const;
  // Sends sessionEnd with the reason, finishes the send side, waits for the
  // viewer to close (at most endBoundMicros, then closes itself) and closes.
  // Never fails; a viewer that does not read is cut off by the bound too.
  [[nodiscard]] boost::asio::awaitable<void> end(viewer_protocol::SessionEndReason reason,
                                                 std::shared_ptr<ControlStream> control);
  // Closes with code 0 and "moving".
  void leaveForMove() const;

  // The peer closed with code 0 and "moving".
  [[nodiscard]] bool peerLeftForMove() const;
  // The peer answered with a stateless reset.
  [[nodiscard]] bool peerForgotConnection() const;
  // At most 1200; 0 without datagrams.
  [[nodiscard]] int64_t maxDatagramSize() const;
  [[nodiscard]] std::optional<double> rttMillis() const;
  // Without tracking: no changes, no previous route.
  [[nodiscard]] PathTelemetry pathTelemetry() const;
  // Remote addresses of the IP paths that are selected or have received data.
  [[nodiscard]] std::vector<std::string> directRemoteAddresses() const;

 private:
  peer_link::PeerLinkConnection connection_;
  std::shared_ptr<ControlStream> control_;
  base::Bytes peerKey_;
  NetContext context_;
};

}  // namespace halvern::peer_net
