#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>

#include "peer-net/CancelSignal.hpp"
#include "peer-net/detail/AsyncQueue.hpp"

namespace halvern::peer_net {

// The consumer's end of a stream of admitted sessions. next() yields them
// in the order their handshakes completed, and nothing once the accept loop
// and every handshake in progress have ended. terminate() (also on
// destruction) cancels the accept loop: it stops before its next wait for a
// connection; handshakes in progress run to their end.
template <typename T>
class SessionStream {
 public:
  SessionStream(std::shared_ptr<detail::AsyncQueue<T>> queue, CancelSignal acceptTask)
      : queue_(std::move(queue)), acceptTask_(std::move(acceptTask)) {}
  ~SessionStream() { terminate(); }
  SessionStream(const SessionStream&) = delete;
  SessionStream& operator=(const SessionStream&) = delete;

  // The waiting task holds the queue, so the stream may be dropped meanwhile.
  [[nodiscard]] boost::asio::awaitable<std::optional<T>> next() {
    auto queue = queue_;
    co_return co_await queue->next();
  }
  void terminate() {
    acceptTask_.cancel();
    queue_->close();
  }

 private:
  std::shared_ptr<detail::AsyncQueue<T>> queue_;
  CancelSignal acceptTask_;
};

}  // namespace halvern::peer_net
