#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/Logger.hpp"

namespace halvern::agent::access {

// Watches the X server's input for the local user's keyboard and pointer:
// XInput2 raw events on the root window, from every device except the
// XTEST ones (where the agent's own injected input comes from). Calls
// `onLocal` on the monitor's own thread for each such event; it must be
// cheap and thread-safe and must NOT call start() or stop().
//
// start() and stop() are called by one owner, one at a time; stop() joins
// the thread. Destruction stops the monitor.
class LocalInputMonitor {
 public:
  // `display`: an X display name; empty means $DISPLAY.
  explicit LocalInputMonitor(std::function<void()> onLocal, std::string display = "");
  ~LocalInputMonitor();
  LocalInputMonitor(const LocalInputMonitor&) = delete;
  LocalInputMonitor& operator=(const LocalInputMonitor&) = delete;

  // Connects and starts the thread; nothing when running. When the server
  // cannot be reached or lacks XInput 2.2, logs "local input listener
  // unavailable" and stays stopped (start() may be tried again).
  void start();
  void stop();
  [[nodiscard]] bool running() const;

  // Seconds since the last local event (monotonic clock); none before it.
  [[nodiscard]] std::optional<double> secondsSinceLocalInput() const;

 private:
  struct Connection;
  void run(Connection& connection);

  std::function<void()> onLocal_;
  std::string display_;
  base::Logger log_{"access"};
  std::atomic<uint64_t> lastLocalNanos_{0};
  mutable std::mutex lock_;  // guards connection_ and thread_
  std::unique_ptr<Connection> connection_;
  std::thread thread_;
};

}  // namespace halvern::agent::access
