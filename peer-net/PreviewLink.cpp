/*
 * Carries out the viewer's side of a preview: connecting, asking for numbered stills and saying
 * goodbye. connectPreview checks the hello and its ticket, dials, sends the hello and the first
 * request, and hands back a link only once readStill has the matching image. Later requests take
 * their number from nextSeq_ under the lock and read from the same control stream. A still with
 * another number is discarded, so one request should finish before the next begins.
 */
#include "peer-net/PreviewLink.hpp"

#include "admission/PreviewGate.hpp"
#include "base/Base64.hpp"
#include "peer-net/HalvernEndpoint.hpp"
#include "peer-net/detail/Await.hpp"
#include "viewer-protocol/PreviewLimits.hpp"

namespace halvern::peer_net {

namespace asio = boost::asio;
using viewer_protocol::ControlMessage;
using viewer_protocol::PreviewImage;
using viewer_protocol::SessionEndReason;

uint32_t PreviewLink::nextSeq() const {
  std::lock_guard lock(mutex_);
  return nextSeq_;
}

std::optional<viewer_protocol::TicketScope> PreviewLink::scopeOfTicket(std::string_view ticket) {
  // The claims are the text before the first dot; with no dot, find gives npos and substr takes
  // the whole ticket. An empty claims part counts as unreadable.
  const std::string_view claims = ticket.substr(0, ticket.find('.'));
  if (claims.empty()) return std::nullopt;
  std::string text(claims);
  // Turns the URL-safe Base64 alphabet into the standard one and restores the padding: 10
  // characters gain two '=' to reach 12.
  for (char& c : text) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (text.size() % 4 != 0) text.push_back('=');
  auto bytes = base::base64Decode(text);
  if (!bytes) return std::nullopt;
  auto json = base::parseJson(*bytes);
  if (!json || !json->is_object()) return std::nullopt;
  // A missing scope claim is passed on as nothing for TicketScope::read to judge along with the
  // other claims, whereas one that is not a string ends here.
  std::optional<std::string> scope;
  if (auto it = json->find("scope"); it != json->end()) {
    if (!it->is_string()) return std::nullopt;
    scope = it->get<std::string>();
  }
  auto read = viewer_protocol::TicketScope::read(scope ? std::optional<std::string_view>(*scope) : std::nullopt,
                                                 json->contains("kid"), json->contains("role"),
                                                 json->contains("maxSession"), json->contains("probe"));
  if (!read) return std::nullopt;
  return *read;
}

asio::awaitable<NetResult<PreviewImage>> PreviewLink::readStill(HalvernSession& session, uint32_t seq) {
  // Unknown and stale messages share this count, so a mix of both uses up the same allowance of 8;
  // the ninth fails the read.
  int skipped = 0;
  while (true) {
    auto message = co_await session.control()->receive(maxStillFrame);
    if (!message) {
      const auto& error = message.error();
      // Only a message that failed to decode is passed over; other receive errors end the wait.
      if (error.kind == NetError::Kind::codec && error.codecError && error.codecError->decode()) {
        if (++skipped > maxSkipped) {
          co_return netFailure(NetError::unexpectedMessage("too many unknown messages on a preview connection"));
        }
        continue;
      }
      co_return std::unexpected(error);
    }
    if (const auto* end = message->get<ControlMessage::sessionEnd>()) {
      co_return netFailure(NetError::rejected(end->reason, "the Mac ended the preview connection"));
    }
    if (const auto* image = message->get<ControlMessage::previewImage>()) {
      if (image->value.seq == seq) co_return image->value;
      if (skipped >= maxSkipped) {
        co_return netFailure(NetError::unexpectedMessage("too many stale stills on a preview connection"));
      }
      ++skipped;
      continue;
    }
    co_return netFailure(NetError::unexpectedMessage("a preview connection carries only stills"));
  }
}

asio::awaitable<NetResult<PreviewImage>> PreviewLink::request(int64_t maxWidth, int64_t maxHeight) {
  uint32_t seq = 0;
  {
    std::lock_guard lock(mutex_);
    seq = nextSeq_++;
  }
  viewer_protocol::PreviewRequest request{seq, maxWidth, maxHeight, {std::string(viewer_protocol::PreviewLimits::jpeg)}};
  const ControlMessage message = ControlMessage::previewRequest{request};
  if (auto sent = co_await session_->control()->send(message); !sent) {
    co_return std::unexpected(sent.error());
  }
  co_return co_await readStill(*session_, seq);
}

asio::awaitable<void> PreviewLink::close() {
  // Bounds the goodbye: unless cancelled within 1,000,000 microseconds, the detached task closes
  // the session itself. The session and signal are passed as arguments because the coroutine frame
  // keeps its parameters, while the lambda object is gone after this statement.
  CancelSignal timer;
  detail::spawnDetached(session_->context().executor,
                        [](std::shared_ptr<HalvernSession> session, CancelSignal cancel) -> asio::awaitable<void> {
                          if (co_await session->context().sleeper->sleep(goodbyeBoundMicros, cancel)) {
                            session->close(SessionEndReason::user);
                          }
                        }(session_, timer));
  const ControlMessage goodbye = ControlMessage::sessionEnd{SessionEndReason::user};
  (void)co_await session_->control()->send(goodbye);
  (void)session_->control()->finish();
  co_await session_->control()->delivered();
  timer.cancel();
  session_->close(SessionEndReason::user);
}

void PreviewLink::cancel() { session_->close(SessionEndReason::user); }

asio::awaitable<NetResult<HalvernEndpoint::PreviewConnected>> HalvernEndpoint::connectPreview(
    std::string hostID, std::optional<std::string> relayURL, std::vector<std::string> directAddresses,
    viewer_protocol::Hello hello, viewer_protocol::PreviewRequest request, std::shared_ptr<HandshakeHandle> handle) {
  if (!admission::PreviewGate::opensPreview(hello)) {
    co_return netFailure(NetError::unexpectedMessage(
        "a preview hello needs its ticket and the preview feature, and no resume token"));
  }
  // Reading the ticket relies on the gate above having required one. Both checks come before
  // dialling, so an unsuitable hello costs no connection.
  const auto scope = PreviewLink::scopeOfTicket(*hello.ticket);
  if (!scope || *scope != viewer_protocol::TicketScope::preview) {
    co_return netFailure(NetError::unexpectedMessage("a preview connection needs a preview ticket"));
  }
  auto dialled = co_await dialSession(hostID, std::move(relayURL), std::move(directAddresses), handle);
  if (!dialled) co_return std::unexpected(dialled.error());
  auto session = *dialled;
  // Copied out first because the request is moved into its message below, and readStill needs the
  // number.
  const uint32_t seq = request.seq;
  NetResult<PreviewImage> still = netFailure(NetError::cancelled());
  const ControlMessage helloMessage = ControlMessage::hello{std::move(hello)};
  const ControlMessage requestMessage = ControlMessage::previewRequest{std::move(request)};
  auto sent = co_await session->control()->send(helloMessage);
  if (sent) sent = co_await session->control()->send(requestMessage);
  if (sent) {
    still = co_await PreviewLink::readStill(*session, seq);
  } else {
    still = std::unexpected(sent.error());
  }
  if (!still) {
    // The session does not reach the caller on failure, so it is closed here. A cancelled handle
    // turns whatever error came up into cancelled.
    session->close(SessionEndReason::error);
    if (handle && handle->isCancelled()) co_return netFailure(NetError::cancelled());
    co_return std::unexpected(still.error());
  }
  // The first request used seq, so the link goes on from the next number: after 1 it starts at 2.
  co_return PreviewConnected{std::make_shared<PreviewLink>(session, seq + 1), std::move(*still)};
}

asio::awaitable<NetResult<HalvernEndpoint::PreviewConnected>> HalvernEndpoint::connectPreview(
    std::string hostID, AddressHints hints, viewer_protocol::Hello hello, viewer_protocol::PreviewRequest request,
    std::shared_ptr<HandshakeHandle> handle) {
  co_return co_await connectPreview(std::move(hostID), std::move(hints.relayURL), std::move(hints.directAddresses),
                                    std::move(hello), std::move(request), std::move(handle));
}

}  // namespace halvern::peer_net
