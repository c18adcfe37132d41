#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <cstdint>

#include "peer-net/CancelSignal.hpp"

namespace halvern::peer_net {

// Waiting for a while on the continuous clock (which runs on while the
// system sleeps), the one kind of time peer networking's timers use.
class Sleeper {
 public:
  virtual ~Sleeper() = default;
  // Resumes on the caller's executor after `micros`, answering true, or as
  // soon as `cancel` fires (also when it already has), answering false.
  [[nodiscard]] virtual boost::asio::awaitable<bool> sleep(uint64_t micros, CancelSignal cancel) = 0;
};

// The system's continuous clock (CLOCK_BOOTTIME) through an Asio timer. The
// caller's executor must be serial (one thread, or a strand).
class ContinuousSleeper final : public Sleeper {
 public:
  [[nodiscard]] boost::asio::awaitable<bool> sleep(uint64_t micros, CancelSignal cancel) override;
};

}  // namespace halvern::peer_net
