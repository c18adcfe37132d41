/*
 * Follows logind's sleep signal on its own bus thread and answers it through a delay inhibitor.
 * After construction run() drives everything: sd_bus_process calls onSignal, that calls handle(),
 * and handle() tells the handler and either sets releaseAt_ or takes a new inhibitor. run() closes
 * the inhibitor once releaseAt_ is due. An sd-bus connection must not be used by two threads at
 * once, so the constructor makes its bus calls before it starts the thread, and stop() joins the
 * thread before it drops the bus.
 */
#include "agent/services/linux/LogindSystemPower.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace halvern::agent::services {

LogindSystemPower::LogindSystemPower(SleepWakeHandler handler, Config config)
    : handler_(std::move(handler)), config_(config), bus_(linux_bus::openSystemBus()) {
  if (!bus_) return;
  sd_bus_slot* slot = nullptr;
  if (sd_bus_match_signal(bus_.get(), &slot, linux_bus::kLogindService, linux_bus::kLogindPath,
                          linux_bus::kLogindManager, "PrepareForSleep", &LogindSystemPower::onSignal, this) < 0) {
    bus_.reset();
    return;
  }
  match_.reset(slot);
  takeDelay();
  // Registration stands even when takeDelay() got no inhibitor: the signals still arrive, and
  // holdsDelay() tells the difference.
  registered_ = true;
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

LogindSystemPower::~LogindSystemPower() { stop(); }

void LogindSystemPower::stop() {
  // A second call, such as the destructor's after an explicit stop(), finds no thread and nothing
  // left to close.
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
  match_.reset();
  bus_.reset();
  closeDelay();
  registered_ = false;
}

bool LogindSystemPower::holdsDelay() const {
  std::lock_guard lock(mutex_);
  return delayFd_ >= 0;
}

int LogindSystemPower::onSignal(sd_bus_message* message, void* user, sd_bus_error* /*error*/) noexcept {
  // sd-bus stores a "b" as an int, so a bool here would be too small.
  int sleeping = 0;
  if (sd_bus_message_read(message, "b", &sleeping) < 0) return 0;
  static_cast<LogindSystemPower*>(user)->handle(sleeping != 0);
  return 0;
}

void LogindSystemPower::handle(bool sleeping) {
  if (sleeping) {
    handler_(SleepWakeEvent::willSleep);
    // The answer goes 0.5 s after the handler returned.
    releaseAt_ = std::chrono::steady_clock::now() + config_.answerDelay;
  } else {
    // A wake before the release was due cancels it; the inhibitor is then still held and
    // takeDelay() returns at once.
    releaseAt_.reset();
    handler_(SleepWakeEvent::didWake);
    takeDelay();
  }
}

void LogindSystemPower::takeDelay() {
  if (holdsDelay()) return;
  sd_bus_error error{};  // SD_BUS_ERROR_NULL
  sd_bus_message* call = nullptr;
  if (sd_bus_message_new_method_call(bus_.get(), &call, linux_bus::kLogindService, linux_bus::kLogindPath,
                                     linux_bus::kLogindManager, "Inhibit") < 0) {
    return;
  }
  linux_bus::Message request(call);
  if (sd_bus_message_append(call, "ssss", "sleep", "Halvern", "Halvern gets ready for sleep", "delay") < 0) return;
  sd_bus_message* reply = nullptr;
  const int r = sd_bus_call(bus_.get(), call, linux_bus::kCallTimeoutMicros, &error, &reply);
  sd_bus_error_free(&error);
  if (r < 0) return;
  linux_bus::Message answer(reply);
  int fd = -1;
  if (sd_bus_message_read(reply, "h", &fd) < 0 || fd < 0) return;
  // The reply closes its descriptor when freed, the duplicate lives on. The 3 keeps the copy clear
  // of stdin, stdout and stderr.
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (own < 0) return;
  std::lock_guard lock(mutex_);
  delayFd_ = own;
}

void LogindSystemPower::closeDelay() {
  int fd = -1;
  {
    std::lock_guard lock(mutex_);
    std::swap(fd, delayFd_);
  }
  if (fd >= 0) ::close(fd);
}

void LogindSystemPower::run(std::stop_token stop) {
  using namespace std::chrono;
  constexpr auto kPollBound = milliseconds(100);  // how soon stop() is noticed
  while (!stop.stop_requested()) {
    while (sd_bus_process(bus_.get(), nullptr) > 0) {
    }
    auto wait = duration_cast<microseconds>(kPollBound);
    if (releaseAt_) {
      const auto now = steady_clock::now();
      if (now >= *releaseAt_) {
        releaseAt_.reset();
        closeDelay();
      } else {
        // With 30 ms left the wait is 30 ms; with 400 ms left it is the 100 ms bound.
        wait = std::min(wait, duration_cast<microseconds>(*releaseAt_ - now));
      }
    }
    if (sd_bus_wait(bus_.get(), static_cast<uint64_t>(wait.count())) < 0) {
      std::this_thread::sleep_for(kPollBound);  // a broken bus: idle until stopped
    }
  }
}

}  // namespace halvern::agent::services
