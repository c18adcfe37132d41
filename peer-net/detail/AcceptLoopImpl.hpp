/*
 * Accepts attempts one at a time and gives each its own detached handshake task, so a slow peer
 * does not hold up the next one. The loop and its tasks share a mutex-guarded group that counts
 * running handshakes and notes when the loop has ended. Each of them calls leave() as its last
 * step, and the queue is finished once the loop is done and the count is zero.
 */
#pragma once

// Template part of AcceptLoop.hpp.

#include "peer-net/detail/Await.hpp"

namespace halvern::peer_net::detail {

template <typename T>
void startAcceptLoop(std::shared_ptr<peer_link::PeerLinkEndpoint> endpoint, NetContext context,
                     std::shared_ptr<AsyncQueue<T>> queue, CancelSignal cancel, size_t maxHandshakes,
                     uint64_t timeoutMicros, std::function<void()> onIncoming, Admit<T> admit,
                     std::function<void()> onRefusedOverLimit, std::function<void(const T&)> onDropped) {
  struct Group {
    std::mutex mutex;
    size_t active = 0;
    bool loopDone = false;
  };
  auto group = std::make_shared<Group>();
  auto leave = [group, queue] {
    bool finish = false;
    {
      std::lock_guard lock(group->mutex);
      finish = group->loopDone && group->active == 0;
    }
    // Called outside the group lock, because finish() may run the reader's callback. The loop and
    // the last handshake can both get here; a second finish() finds no waiter and changes nothing.
    if (finish) queue->finish();
  };

  auto loop = [](std::shared_ptr<peer_link::PeerLinkEndpoint> endpoint, NetContext context,
                 std::shared_ptr<AsyncQueue<T>> queue, CancelSignal cancel, size_t maxHandshakes,
                 uint64_t timeoutMicros, std::function<void()> onIncoming, Admit<T> admit,
                 std::function<void()> onRefusedOverLimit, std::function<void(const T&)> onDropped,
                 std::shared_ptr<Group> group, std::function<void()> leave) -> boost::asio::awaitable<void> {
    // Cancellation is checked between attempts only: a pending accept has to report an attempt or
    // nothing before the loop sees it.
    while (!cancel.isCancelled()) {
      auto pending = awaitCallback<std::optional<peer_link::PeerLinkIncoming>>(
          [endpoint](std::function<void(std::optional<peer_link::PeerLinkIncoming>)> done) {
            endpoint->accept(std::move(done));
          });
      auto incoming = co_await std::move(pending);
      if (!incoming) break;
      if (onIncoming) onIncoming();
      {
        std::lock_guard lock(group->mutex);
        // With maxHandshakes 2 and two handshakes running, a third attempt is refused and the
        // count stays at 2.
        if (group->active >= maxHandshakes) {
          incoming->refuse();
          if (onRefusedOverLimit) onRefusedOverLimit();
          continue;
        }
        // Counted here rather than inside the task, so a handshake that has not started yet
        // already keeps the queue from being finished.
        ++group->active;
      }
      auto handshake = [](peer_link::PeerLinkIncoming attempt, NetContext context, uint64_t timeoutMicros,
                          Admit<T> admit, std::shared_ptr<AsyncQueue<T>> queue,
                          std::function<void(const T&)> onDropped, std::shared_ptr<Group> group,
                          std::function<void()> leave) -> boost::asio::awaitable<void> {
        auto opened = co_await openIncoming(std::move(attempt), context, timeoutMicros);
        if (opened) {
          auto admitted = co_await admit(std::move(*opened));
          if (admitted) {
            // Nobody takes a session pushed after the consumer terminated.
            const T value = *admitted;
            if (queue->push(std::move(*admitted)) != AsyncQueue<T>::Push::queued && onDropped) onDropped(value);
          }
        }
        {
          std::lock_guard lock(group->mutex);
          // Must come after the push: were the count lowered first, the queue could be finished
          // and the admitted value turned away.
          --group->active;
        }
        leave();
      };
      spawnDetached(context.executor,
                    handshake(std::move(*incoming), context, timeoutMicros, admit, queue, onDropped, group, leave));
    }
    {
      std::lock_guard lock(group->mutex);
      group->loopDone = true;
    }
    leave();
  };
  // Copied out first, since the call below moves context into the loop's frame.
  auto executor = context.executor;
  spawnDetached(executor, loop(std::move(endpoint), std::move(context), std::move(queue), std::move(cancel),
                               maxHandshakes, timeoutMicros, std::move(onIncoming), std::move(admit),
                               std::move(onRefusedOverLimit), std::move(onDropped), group, leave));
}

}  // namespace halvern::peer_net::detail
