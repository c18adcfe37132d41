#pragma once

#include <mutex>
#include <utility>
#include <vector>

namespace halvern::trust_crypto::detail {

// A few initialised OpenSSL operation contexts of one key, kept for reuse:
// setting up a context costs about as much as a P-256 signature's overhead
// budget. A context is used by one thread at a time: take() hands it out,
// give() returns it after a successful operation (a failed one drops it).
template <typename Ptr>
class CtxPool {
 public:
  static constexpr size_t kMaxIdle = 8;

  // An idle context, or null when none is left (the caller makes one).
  Ptr take() {
    std::lock_guard lock(mutex_);
    if (idle_.empty()) return nullptr;
    Ptr ctx = std::move(idle_.back());
    idle_.pop_back();
    return ctx;
  }

  void give(Ptr ctx) {
    std::lock_guard lock(mutex_);
    if (idle_.size() < kMaxIdle) idle_.push_back(std::move(ctx));
  }

 private:
  std::mutex mutex_;
  std::vector<Ptr> idle_;
};

}  // namespace halvern::trust_crypto::detail
