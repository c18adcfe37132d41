/*
 * Encodes control messages on the caller's side and lets one detached coroutine write the frames.
 * send() adds a frame's size to a shared count before queueing it, and the pump subtracts it on
 * taking the frame, so a frame being written no longer counts. The state sits behind a shared
 * pointer because the pump can outlive the outbox.
 */
#include "peer-net/ControlOutbox.hpp"

#include "peer-net/detail/Await.hpp"
#include "viewer-protocol/ControlCodec.hpp"

namespace halvern::peer_net {

namespace asio = boost::asio;

// The pump gets its state as parameters, which are moved into the coroutine frame; captures would
// stay in the lambda object, which the coroutine may outlive.
ControlOutbox::ControlOutbox(std::shared_ptr<ControlStream> stream, NetContext context, Config config)
    : shared_(std::make_shared<Shared>(config.maxMessages)), config_(config) {
  // The pump holds the queue and the stream, not the outbox.
  detail::spawnDetached(context.executor, [](std::shared_ptr<Shared> shared,
                                             std::shared_ptr<ControlStream> stream) -> asio::awaitable<void> {
    while (auto frame = co_await shared->queue.next()) {
      shared->queuedBytes -= frame->size();
      if (!co_await stream->sendFrame(std::move(*frame))) break;
    }
    // Reached after a drained queue as well as a failed write, so isStopped() also turns true once
    // an ordinary finish() has run its course.
    shared->stopped = true;
    shared->queue.close();
  }(shared_, std::move(stream)));
}

ControlOutbox::~ControlOutbox() {
  if (!finished_) shared_->queue.close();
}

ControlOutbox::SendOutcome ControlOutbox::send(const viewer_protocol::ControlMessage& message) {
  if (shared_->stopped || shared_->queue.isFinished()) return SendOutcome::stopped;
  auto frame = viewer_protocol::ControlCodec::encode(message);
  if (!frame) {
    // A message that cannot be framed stops the outbox like a failed write;
    // what was queued before it is still written.
    shared_->stopped = true;
    shared_->queue.finish();
    return SendOutcome::stopped;
  }
  const size_t bytes = frame->size();
  if (shared_->queuedBytes.load() + bytes > config_.maxBytes) {
    shared_->stopped = true;
    shared_->queue.finish();
    return SendOutcome::overflowed;
  }
  // Counted before the push, because the pump may take the frame at once; subtracting first would
  // wrap the unsigned count.
  shared_->queuedBytes += bytes;
  switch (shared_->queue.push(std::move(*frame))) {
    case detail::AsyncQueue<base::Bytes>::Push::queued:
      return SendOutcome::queued;
    case detail::AsyncQueue<base::Bytes>::Push::refused:
      // The frame never entered the queue, so the pump will not subtract it.
      shared_->queuedBytes -= bytes;
      shared_->stopped = true;
      shared_->queue.finish();
      return SendOutcome::overflowed;
    case detail::AsyncQueue<base::Bytes>::Push::closed:
      shared_->queuedBytes -= bytes;
      return SendOutcome::stopped;
  }
  return SendOutcome::stopped;
}

void ControlOutbox::finish() {
  finished_ = true;
  shared_->queue.finish();
}

bool ControlOutbox::isStopped() const { return shared_->stopped; }

}  // namespace halvern::peer_net
