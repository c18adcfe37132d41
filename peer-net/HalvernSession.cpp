/*
 * Reads the state of one viewer connection and ends it. Queries ask the transport each time, and
 * the way the peer left is recognised from the text of the close reason. end() announces the
 * reason on the control stream and gives the viewer time to close, while close() and
 * leaveForMove() close at once.
 */
#include "peer-net/HalvernSession.hpp"

#include <algorithm>

#include "peer-net/detail/Await.hpp"
#include "viewer-protocol/HalvernProtocol.hpp"
#include "viewer-protocol/WireEnum.hpp"

namespace halvern::peer_net {

namespace asio = boost::asio;
using viewer_protocol::SessionEndReason;

HalvernSession::HalvernSession(peer_link::PeerLinkConnection connection, std::shared_ptr<ControlStream> control,
                               base::Bytes peerKey, NetContext context)
    : connection_(std::move(connection)),
      control_(std::move(control)),
      peerKey_(std::move(peerKey)),
      context_(std::move(context)) {}

void HalvernSession::close(SessionEndReason reason) const {
  // A const method sees a const member, so the call goes through a mutable copy.
  auto connection = connection_;
  connection.close(0, base::asBytes(viewer_protocol::toString(reason)));
}

void HalvernSession::leaveForMove() const {
  auto connection = connection_;
  connection.close(0, base::asBytes(viewer_protocol::HalvernProtocol::movingCloseReason));
}

asio::awaitable<void> HalvernSession::end(SessionEndReason reason, std::shared_ptr<ControlStream> control) {
  CancelSignal timer;
  auto self = shared_from_this();
  // Started before the send, so that a stalled send is bounded as well. The state is passed as
  // parameters because the coroutine keeps those in its own frame; captures would be gone with the
  // temporary lambda once this statement ends.
  detail::spawnDetached(context_.executor, [](std::shared_ptr<HalvernSession> session, SessionEndReason why,
                                              CancelSignal cancel) -> asio::awaitable<void> {
    if (co_await session->context_.sleeper->sleep(endBoundMicros, cancel)) session->close(why);
  }(self, reason, timer));
  const viewer_protocol::ControlMessage message = viewer_protocol::ControlMessage::sessionEnd{reason};
  (void)co_await control->send(message);
  (void)control->finish();
  auto connection = connection_;
  auto pending = detail::awaitCallback<std::string>(
      [connection](std::function<void(std::string)> done) mutable { connection.closed(std::move(done)); });
  (void)co_await std::move(pending);
  // Stops the timer task before it closes; if the bound has already run out, the close below is a
  // repeat without effect.
  timer.cancel();
  close(reason);
}

bool HalvernSession::peerLeftForMove() const {
  const auto reason = connection_.closeReason();
  // The whole text has to match, "closed by peer: moving (code 0)", so another code or wording
  // gives false.
  return reason && *reason == "closed by peer: " + std::string(viewer_protocol::HalvernProtocol::movingCloseReason) +
                                  " (code 0)";
}

bool HalvernSession::peerForgotConnection() const {
  const auto reason = connection_.closeReason();
  return reason && *reason == "reset by peer";
}

int64_t HalvernSession::maxDatagramSize() const {
  const auto size = connection_.maxDatagramSize();
  if (!size) return 0;
  // The limit is applied before the cast: 1400 gives 1200, 900 stays 900.
  return static_cast<int64_t>(std::min<size_t>(*size, viewer_protocol::HalvernProtocol::maxDatagramSize));
}

std::optional<double> HalvernSession::rttMillis() const { return connection_.rttMillis(); }

PathTelemetry HalvernSession::pathTelemetry() const {
  return PathTelemetry::fromPaths(connection_.paths(), connection_.stats(), 0, std::nullopt);
}

std::vector<std::string> HalvernSession::directRemoteAddresses() const {
  std::vector<std::string> out;
  for (const auto& path : connection_.paths()) {
    // Received data shows that an unselected path did reach the peer; relays are left out even
    // when selected.
    if (path.isIp && !path.isRelay && (path.isSelected || path.stats.udpRxDatagrams > 0)) out.push_back(path.remoteAddr);
  }
  return out;
}

}  // namespace halvern::peer_net
