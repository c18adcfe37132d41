#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "peer-net/detail/Await.hpp"

namespace halvern::peer_net::detail {

// A queue between any number of producers (any thread) and one reader (a
// coroutine). finish() lets the reader drain what is queued; close() ends
// the reader's wait at once and drops what is queued.
template <typename T>
class AsyncQueue {
 public:
  enum class Push { queued, refused, closed };

  // keepNewest: with a limit, a push beyond it drops the oldest item (a
  // stream of states where only the newest matters); otherwise it is refused.
  explicit AsyncQueue(size_t limit = 0, bool keepNewest = false) : limit_(limit), keepNewest_(keepNewest) {}

  Push push(T value) {
    std::function<void(std::optional<T>)> waiter;
    {
      std::lock_guard lock(mutex_);
      if (finished_ || closed_) return Push::closed;
      if (waiter_) {
        waiter = std::move(waiter_);
        waiter_ = nullptr;
      } else {
        if (limit_ > 0 && items_.size() >= limit_) {
          if (!keepNewest_) return Push::refused;
          items_.pop_front();
        }
        items_.push_back(std::move(value));
        return Push::queued;
      }
    }
    waiter(std::move(value));
    return Push::queued;
  }

  void finish() {
    std::function<void(std::optional<T>)> waiter;
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
      if (!items_.empty() || !waiter_) return;
      waiter = std::move(waiter_);
      waiter_ = nullptr;
    }
    waiter(std::nullopt);
  }

  void close() {
    std::function<void(std::optional<T>)> waiter;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      items_.clear();
      waiter = std::move(waiter_);
      waiter_ = nullptr;
    }
    if (waiter) waiter(std::nullopt);
  }

  [[nodiscard]] bool isFinished() const {
    std::lock_guard lock(mutex_);
    return finished_ || closed_;
  }
  [[nodiscard]] size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

  // The next item, or nothing once finished and drained, or closed. One
  // reader at a time.
  asio::awaitable<std::optional<T>> next() {
    {
      std::lock_guard lock(mutex_);
      if (closed_) co_return std::nullopt;
      if (!items_.empty()) {
        T value = std::move(items_.front());
        items_.pop_front();
        co_return std::optional<T>(std::move(value));
      }
      if (finished_) co_return std::nullopt;
    }
    auto pending = awaitCallback<std::optional<T>>([this](std::function<void(std::optional<T>)> done) {
      std::unique_lock lock(mutex_);
      if (closed_ || (finished_ && items_.empty())) {
        lock.unlock();
        done(std::nullopt);
      } else if (!items_.empty()) {
        T value = std::move(items_.front());
        items_.pop_front();
        lock.unlock();
        done(std::move(value));
      } else {
        waiter_ = std::move(done);
      }
    });
    co_return co_await std::move(pending);
  }

 private:
  mutable std::mutex mutex_;
  std::deque<T> items_;
  std::function<void(std::optional<T>)> waiter_;
  size_t limit_;
  bool keepNewest_;
  bool finished_ = false;
  bool closed_ = false;
};

}  // namespace halvern::peer_net::detail
