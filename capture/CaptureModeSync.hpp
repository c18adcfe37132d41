#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "base/ThreadSpawner.hpp"
#include "capture/CaptureError.hpp"

namespace halvern::capture {

// Keeps a running stream in step with a wanted mode that may change at any
// time from any thread. Callers only say that something changed; the worker
// reads the wanted mode itself, applies it only when it differs from what
// the stream last accepted, never runs two applications at once, and drops
// results that belong to a stream attached before the current one (epoch).
//
// Always owned by a shared_ptr (create()): the worker holds the sync while
// it runs. The worker runs on whatever `spawn` starts it on (a
// base::ThreadSpawner of the composition root, say); `mode`, `apply` and
// `onFailure` run there, never under the lock, and may call back in.
template <typename Mode, typename Error = CaptureError>
class CaptureModeSync : public std::enable_shared_from_this<CaptureModeSync<Mode, Error>> {
 public:
  using ModeFunction = std::function<Mode()>;
  using ApplyFunction = std::function<std::expected<void, Error>(const Mode&)>;
  using FailureFunction = std::function<void(const Error&)>;
  using SpawnFunction = base::SpawnFunction;

  static std::shared_ptr<CaptureModeSync> create(Mode initial, ModeFunction mode, FailureFunction onFailure,
                                                 SpawnFunction spawn) {
    return std::shared_ptr<CaptureModeSync>(
        new CaptureModeSync(std::move(initial), std::move(mode), std::move(onFailure), std::move(spawn)));
  }

  // A stream now runs with `applied`; `apply` changes that stream's mode.
  // Evaluates once, so a change that came while the stream was set up lands.
  void attach(Mode applied, ApplyFunction apply) {
    {
      std::lock_guard lock(mutex_);
      ++epoch_;
      apply_ = std::move(apply);
      applied_ = std::move(applied);
      done_ = asked_;
    }
    changed();
  }

  // The stream is gone; a running application's result is ignored.
  void detach() {
    std::lock_guard lock(mutex_);
    ++epoch_;
    apply_ = nullptr;
  }

  // The wanted mode may have changed. While detached this only counts.
  void changed() {
    {
      std::lock_guard lock(mutex_);
      ++asked_;
      if (!apply_ || running_) return;
      running_ = true;
    }
    spawn_([self = this->shared_from_this()] { self->work(); });
  }

  [[nodiscard]] Mode applied() const {
    std::lock_guard lock(mutex_);
    return applied_;
  }
  [[nodiscard]] bool isAttached() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(apply_);
  }

 private:
  CaptureModeSync(Mode initial, ModeFunction mode, FailureFunction onFailure, SpawnFunction spawn)
      : mode_(std::move(mode)), onFailure_(std::move(onFailure)), spawn_(std::move(spawn)),
        applied_(std::move(initial)) {}

  void work() {
    for (;;) {
      ApplyFunction apply;
      uint64_t epoch = 0;
      uint64_t asked = 0;
      {
        std::lock_guard lock(mutex_);
        if (!apply_ || asked_ == done_) {
          running_ = false;
          return;
        }
        apply = apply_;
        epoch = epoch_;
        asked = asked_;
      }
      Mode wanted = mode_();
      {
        std::lock_guard lock(mutex_);
        if (epoch != epoch_) continue;
        if (wanted == applied_) {
          done_ = asked;
          continue;
        }
      }
      auto result = apply(wanted);
      std::unique_lock lock(mutex_);
      if (epoch != epoch_) continue;  // a newer stream: this result is moot
      if (result) {
        applied_ = std::move(wanted);
        done_ = asked;
        continue;
      }
      apply_ = nullptr;  // detached without a new epoch; no retry
      lock.unlock();
      onFailure_(result.error());
    }
  }

  const ModeFunction mode_;
  const FailureFunction onFailure_;
  const SpawnFunction spawn_;

  mutable std::mutex mutex_;
  ApplyFunction apply_;  // absent while detached
  uint64_t epoch_ = 0;   // attachments and detachments so far
  uint64_t asked_ = 0;   // change requests so far
  uint64_t done_ = 0;    // the `asked_` that `applied_` answers
  Mode applied_;
  bool running_ = false;
};

}  // namespace halvern::capture
