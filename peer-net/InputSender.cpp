/*
 * Sends input events over a stream and, if enabled, also as repeated datagrams. send() splits a
 * group into an optional stream frame and up to two datagrams; the frame goes through a queue to
 * the pump, while the datagrams leave at once and again after their delay. The pump and the timers
 * run on the session's executor, beside the callers of send(), so the splitter is used under its
 * mutex.
 */
#include "peer-net/InputSender.hpp"

#include "peer-net/detail/Await.hpp"
#include "viewer-protocol/ProtocolFeature.hpp"

namespace halvern::peer_net {

namespace asio = boost::asio;
using peer_link::PeerLinkResult;
using peer_link::PeerLinkSendStream;
using base::Bytes;

asio::awaitable<NetResult<std::shared_ptr<InputSender>>> InputSender::make(
    std::shared_ptr<HalvernSession> session, std::optional<std::vector<std::string>> hostFeatures,
    uint64_t repeatAfterMicros, uint64_t batchRepeatAfterMicros) {
  auto connection = session->connection();
  auto pending = detail::awaitCallback<PeerLinkResult<PeerLinkSendStream>>(
      [connection](std::function<void(PeerLinkResult<PeerLinkSendStream>)> done) mutable {
        connection.openUni(std::move(done));
      });
  auto stream = co_await std::move(pending);
  if (!stream) co_return netFailure(NetError::transport(stream.error()));
  (void)stream->setPriority(streamPriority);
  const bool datagrams = viewer_protocol::contains(hostFeatures, viewer_protocol::ProtocolFeature::inputDatagrams);
  co_return std::make_shared<InputSender>(std::move(session), *stream, datagrams, repeatAfterMicros,
                                          batchRepeatAfterMicros);
}

// session_ is initialised first because the splitter's datagram size is read through it. That size
// is taken once, here, and not updated later.
InputSender::InputSender(std::shared_ptr<HalvernSession> session, PeerLinkSendStream stream, bool usesDatagrams,
                         uint64_t repeatAfterMicros, uint64_t batchRepeatAfterMicros)
    : session_(std::move(session)),
      queue_(std::make_shared<detail::AsyncQueue<Bytes>>()),
      splitter_(session_->maxDatagramSize()),
      repeatAfter_(repeatAfterMicros),
      batchRepeatAfter_(batchRepeatAfterMicros),
      usesDatagrams_(usesDatagrams) {
  // Holds the queue and the stream but not the sender: a reference to the sender would keep the
  // destructor, which ends this task, from running.
  detail::spawnDetached(session_->context().executor,
                        [](std::shared_ptr<detail::AsyncQueue<Bytes>> queue,
                           PeerLinkSendStream stream) -> asio::awaitable<void> {
                          while (auto frame = co_await queue->next()) {
                            auto pending2 = detail::awaitCallback<PeerLinkResult<void>>(
                                [stream, frame = std::move(*frame)](std::function<void(PeerLinkResult<void>)> done) mutable {
                                  stream.writeAll(std::move(frame), std::move(done));
                                });
                            auto written = co_await std::move(pending2);
                            if (!written) break;
                          }
                          // Also reached after a failed write, when nothing takes frames from the
                          // queue any more.
                          queue->close();
                        }(queue_, std::move(stream)));
}

InputSender::~InputSender() { queue_->close(); }

void InputSender::finish() { queue_->finish(); }

void InputSender::sendDatagram(base::ByteView bytes) const {
  auto connection = session_->connection();
  (void)connection.sendDatagram(bytes);
}

void InputSender::schedule(uint64_t micros, std::function<void()> action) {
  detail::spawnDetached(session_->context().executor, [](std::shared_ptr<Sleeper> sleeper, uint64_t micros,
                                                         std::function<void()> action) -> asio::awaitable<void> {
    // Nothing cancels this sleep, so an action must own or check whatever it uses.
    CancelSignal never;
    if (co_await sleeper->sleep(micros, never)) action();
  }(session_->context().sleeper, micros, std::move(action)));
}

void InputSender::send(std::span<const viewer_protocol::InputEvent> events) {
  if (events.empty()) return;
  if (!usesDatagrams_) {
    auto frame = viewer_protocol::InputEvent::frame(events);
    // A group that cannot be encoded is dropped, as send() has no way to report it.
    if (frame) (void)queue_->push(std::move(*frame));
    return;
  }
  media_transport::InputSplitter::Output output;
  {
    // Covers the splitter alone, which the pointer repeat also uses; queueing and sending happen
    // outside the lock.
    std::lock_guard lock(splitterMutex_);
    output = splitter_.split(events);
  }
  if (output.streamFrame) (void)queue_->push(std::move(*output.streamFrame));
  if (output.batchDatagram) {
    sendDatagram(*output.batchDatagram);
    // The repeat keeps its own bytes and connection, so it goes out even
    // after the sender is released.
    schedule(batchRepeatAfter_, [connection = session_->connection(), bytes = *output.batchDatagram]() mutable {
      (void)connection.sendDatagram(bytes);
    });
  }
  if (output.pointerDatagram) {
    sendDatagram(*output.pointerDatagram);
    // Unlike the batch repeat, this one asks the splitter afresh when the delay is over, so it
    // needs a living sender. The weak reference lets the sender go in the meantime, and then
    // nothing is repeated.
    std::weak_ptr<InputSender> weak = weak_from_this();
    schedule(repeatAfter_, [weak] {
      auto self = weak.lock();
      if (!self) return;
      std::optional<Bytes> repeat;
      {
        std::lock_guard lock(self->splitterMutex_);
        repeat = self->splitter_.repeatPointer();
      }
      if (repeat) self->sendDatagram(*repeat);
    });
  }
}

}  // namespace halvern::peer_net
