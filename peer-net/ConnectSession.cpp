// The viewer's side of opening a viewer connection.
#include <cctype>

#include "peer-net/HalvernEndpoint.hpp"
#include "peer-net/HelloAckWait.hpp"
#include "peer-net/detail/Await.hpp"
#include "peer-net/detail/BoundedText.hpp"
#include "viewer-protocol/ControlCodec.hpp"
#include "viewer-protocol/WireEnum.hpp"

namespace halvern::peer_net {

namespace asio = boost::asio;
using peer_link::PeerLinkBiStream;
using peer_link::PeerLinkConnection;
using peer_link::PeerLinkResult;
using base::Bytes;
using viewer_protocol::ControlMessage;
using viewer_protocol::SessionEndReason;

namespace {

// Turns 64 hex digits, in either case, into the 32 key bytes. Another length or a character that
// is not a hex digit gives nullopt.
std::optional<Bytes> decodeHostID(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  Bytes out;
  out.reserve(32);
  const auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < 64; i += 2) {
    const int hi = nibble(text[i]);
    const int lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The first digit is the high half: "a7" gives 10 * 16 + 7 = 167.
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return out;
}

// The code is 0 for every reason; the peer tells them apart by the reason text.
void closeConnection(PeerLinkConnection connection, SessionEndReason reason) {
  connection.close(0, base::asBytes(viewer_protocol::toString(reason)));
}

// Suspends the coroutine until the connect callback delivers its result, and wraps a transport
// failure as a NetError. It does not check who answered; the callers compare the remote id.
asio::awaitable<NetResult<PeerLinkConnection>> dial(const std::shared_ptr<peer_link::PeerLinkEndpoint>& endpoint,
                                                   peer_link::PeerLinkEndpointAddr address) {
  auto op = detail::awaitCallback<PeerLinkResult<PeerLinkConnection>>(
      [endpoint, address](std::function<void(PeerLinkResult<PeerLinkConnection>)> done) {
        endpoint->connect(address, halvernALPN(), std::move(done));
      });
  auto connected = co_await std::move(op);
  if (!connected) co_return netFailure(NetError::transport(connected.error()));
  co_return *connected;
}

// Opens the bidirectional stream that carries the control messages and builds the session around
// it. The session gets the remote id from the connection, not the id that was asked for, so
// callers check the two against each other first.
asio::awaitable<NetResult<std::shared_ptr<HalvernSession>>> openControl(PeerLinkConnection connection,
                                                                       const NetContext& context) {
  auto pending = detail::awaitCallback<PeerLinkResult<PeerLinkBiStream>>(
      [connection](std::function<void(PeerLinkResult<PeerLinkBiStream>)> done) mutable {
        connection.openBi(std::move(done));
      });
  auto bidi = co_await std::move(pending);
  if (!bidi) co_return netFailure(NetError::transport(bidi.error()));
  auto control = std::make_shared<ControlStream>(std::move(*bidi));
  co_return std::make_shared<HalvernSession>(connection, control, connection.remoteId().toBytes(), context);
}

}  // namespace

// Goes from a host id in text to a session with an open control stream, but sends no hello yet.
// Bad ids, missing addresses and an early cancel are turned away before anything is dialled.
asio::awaitable<NetResult<std::shared_ptr<HalvernSession>>> HalvernEndpoint::dialSession(
    const std::string& hostID, std::optional<std::string> relayURL, std::vector<std::string> directAddresses,
    const std::shared_ptr<HandshakeHandle>& handle) {
  auto key = decodeHostID(hostID);
  if (!key) co_return netFailure(NetError::invalidKey());
  // One way to reach the host is enough: a relay URL without direct addresses passes, and so does
  // the reverse.
  if (!relayURL && directAddresses.empty()) co_return netFailure(NetError::noAddress());
  if (handle && handle->isCancelled()) co_return netFailure(NetError::cancelled());
  auto id = peer_link::PeerLinkEndpointId::fromBytes(*key);
  if (!id) co_return netFailure(NetError::transport(id.error()));
  peer_link::PeerLinkEndpointAddr address{*id, std::move(relayURL), std::move(directAddresses)};
  auto connection = co_await dial(endpoint_, address);
  if (!connection) co_return std::unexpected(connection.error());
  // The session may only be built on a connection to the key that was asked for, so a different
  // peer is closed off before the control stream is opened.
  if (connection->remoteId().toBytes() != *key) {
    closeConnection(*connection, SessionEndReason::policyDenied);
    co_return netFailure(NetError::unexpectedMessage("connected peer is not the requested Mac"));
  }
  auto session = co_await openControl(*connection, context_);
  if (!session) co_return std::unexpected(session.error());
  // A cancel can arrive while the dial or the stream opening is suspended. attach then refuses the
  // session, which has to be closed here because the caller never receives it.
  if (handle && !handle->attach(*session)) {
    (*session)->close(SessionEndReason::user);
    co_return netFailure(NetError::cancelled());
  }
  co_return *session;
}

// Sends the hello and then reads replies until one settles the outcome. HelloAckWait judges each
// reply and this loop acts on its verdict: acknowledged, ended and failed leave the loop, while
// approval and keepReading go round again.
asio::awaitable<NetResult<HalvernEndpoint::Connected>> HalvernEndpoint::connectSession(
    std::string hostID, std::optional<std::string> relayURL, std::vector<std::string> directAddresses,
    viewer_protocol::Hello hello, std::function<void(ApprovalEvent)> onApproval,
    std::shared_ptr<HandshakeHandle> handle) {
  auto dialled = co_await dialSession(hostID, std::move(relayURL), std::move(directAddresses), handle);
  if (!dialled) co_return std::unexpected(dialled.error());
  auto session = *dialled;
  auto control = session->control();
  const ControlMessage helloMessage = ControlMessage::hello{std::move(hello)};
  if (auto sent = co_await control->send(helloMessage); !sent) {
    co_return std::unexpected(sent.error());
  }
  // Lives outside the loop because it carries its count and the refusal flag from one reply to the
  // next.
  HelloAckWait wait;
  while (true) {
    auto reply = co_await control->receive(ControlStream::maxBodySize);
    HelloAckWait::Step step;
    if (!reply) {
      const auto& error = reply.error();
      // A codec error that carries decode details means a message arrived but could not be
      // understood. It is counted by name and may be skipped, whereas other errors end the wait.
      const bool unknown = error.kind == NetError::Kind::codec && error.codecError && error.codecError->decode();
      if (unknown) {
        step = wait.count(error.codecError->decode()->name);
        // Any other verdict on the unknown message falls through to the switch below, so it can
        // still end the attempt.
        if (step.kind == HelloAckWait::Step::Kind::keepReading) continue;
      } else {
        // Checked before the error itself, so that a read that failed after a cancel is reported
        // as cancelled and not as a transport fault.
        if (handle && handle->isCancelled()) co_return netFailure(NetError::cancelled());
        session->close(SessionEndReason::error);
        // Once the host has refused, a lost connection is the expected end, so the caller gets
        // notApproved instead of the bare read error.
        if (wait.refused) {
          co_return netFailure(NetError::rejected(SessionEndReason::notApproved, "connection closed after a refusal"));
        }
        co_return std::unexpected(error);
      }
    } else {
      step = wait.take(*reply);
    }
    switch (step.kind) {
      case HelloAckWait::Step::Kind::acknowledged:
        co_return Connected{session, std::move(step.ack)};
      case HelloAckWait::Step::Kind::approval:
        // The callback may be empty. It runs inside this coroutine, so the next reply is not read
        // until it returns.
        if (onApproval) onApproval(step.approval);
        break;
      case HelloAckWait::Step::Kind::keepReading:
        break;
      case HelloAckWait::Step::Kind::ended:
        // Closes with the host's own reason and hands the same reason to the caller.
        session->close(step.reason);
        co_return netFailure(NetError::rejected(step.reason, "host ended the session"));
      case HelloAckWait::Step::Kind::failed:
        session->close(SessionEndReason::error);
        co_return netFailure(std::move(step.error));
    }
  }
}

// Unpacks the hints into the overload above, so both share one handshake.
asio::awaitable<NetResult<HalvernEndpoint::Connected>> HalvernEndpoint::connectSession(
    std::string hostID, AddressHints hints, viewer_protocol::Hello hello, std::function<void(ApprovalEvent)> onApproval,
    std::shared_ptr<HandshakeHandle> handle) {
  co_return co_await connectSession(std::move(hostID), std::move(hints.relayURL), std::move(hints.directAddresses),
                                    std::move(hello), std::move(onApproval), std::move(handle));
}

// Connects to a device whose key is already on record. Unlike the overloads above it takes no
// handle and no approval callback, and it reads a single reply: an acknowledgement succeeds, and
// anything else fails the attempt.
asio::awaitable<NetResult<HalvernEndpoint::Connected>> HalvernEndpoint::connectSession(
    trust_crypto::DeviceEntry device, peer_link::PeerLinkEndpointAddr address, viewer_protocol::Hello hello) {
  // The bounded form of the name is what goes into the error messages below.
  const std::string name = detail::boundedText(device.name);
  // Compares the address with the recorded key before dialling, so a mismatched address causes no
  // network traffic.
  if (address.id.toBytes() != device.endpointKey) {
    co_return netFailure(NetError::unexpectedMessage("address does not belong to " + name));
  }
  auto connection = co_await dial(endpoint_, address);
  if (!connection) co_return std::unexpected(connection.error());
  // The check above covered only the address; this one covers the peer that really answered.
  if (connection->remoteId().toBytes() != device.endpointKey) {
    closeConnection(*connection, SessionEndReason::policyDenied);
    co_return netFailure(NetError::unexpectedMessage("connected peer is not " + name));
  }
  auto session = co_await openControl(*connection, context_);
  if (!session) co_return std::unexpected(session.error());
  auto control = (*session)->control();
  const ControlMessage helloMessage = ControlMessage::hello{std::move(hello)};
  if (auto sent = co_await control->send(helloMessage); !sent) {
    co_return std::unexpected(sent.error());
  }
  auto reply = co_await control->receive(ControlStream::maxBodySize);
  if (!reply) co_return std::unexpected(reply.error());
  if (const auto* ack = reply->get<ControlMessage::helloAck>()) co_return Connected{*session, ack->value};
  // A session end gives the caller the host's reason.
  if (const auto* end = reply->get<ControlMessage::sessionEnd>()) {
    (*session)->close(end->reason);
    co_return netFailure(NetError::rejected(end->reason, "host ended the session"));
  }
  (*session)->close(SessionEndReason::error);
  // The reply was valid but neither an acknowledgement nor a session end, so the error describes
  // what came instead.
  co_return netFailure(NetError::unexpectedMessage(reply->describe()));
}

}  // namespace halvern::peer_net
