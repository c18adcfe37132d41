#include "agent/services/linux/LogindPowerSystem.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace halvern::agent::services {

LogindPowerSystem::LogindPowerSystem(std::filesystem::path root) : supplies_(std::move(root)) {}

LogindPowerSystem::~LogindPowerSystem() {
  std::lock_guard lock(mutex_);
  for (const auto& [id, fd] : fds_) ::close(fd);
}

std::optional<uint32_t> LogindPowerSystem::create(PowerAssertion /*assertion*/, const std::string& reason) {
  std::lock_guard lock(mutex_);
  if (!bus_) bus_ = linux_bus::openSystemBus();
  if (!bus_) return std::nullopt;
  sd_bus_message* call = nullptr;
  if (sd_bus_message_new_method_call(bus_.get(), &call, linux_bus::kLogindService, linux_bus::kLogindPath,
                                     linux_bus::kLogindManager, "Inhibit") < 0) {
    return std::nullopt;
  }
  linux_bus::Message request(call);
  // Every kind keeps the machine from idling into sleep; none blocks a
  // sleep the user asks for.
  if (sd_bus_message_append(call, "ssss", "idle", "Halvern", reason.c_str(), "block") < 0) return std::nullopt;
  sd_bus_message* reply = nullptr;
  sd_bus_error error{};  // SD_BUS_ERROR_NULL
  const int r = sd_bus_call(bus_.get(), call, linux_bus::kCallTimeoutMicros, &error, &reply);
  sd_bus_error_free(&error);
  if (r < 0) {
    bus_.reset();  // a broken connection is opened afresh next time
    return std::nullopt;
  }
  linux_bus::Message answer(reply);
  int fd = -1;
  if (sd_bus_message_read(reply, "h", &fd) < 0 || fd < 0) return std::nullopt;
  // The reply owns its descriptor; keep a copy of our own.
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (own < 0) return std::nullopt;
  const uint32_t id = nextId_++;
  fds_.emplace(id, own);
  return id;
}

void LogindPowerSystem::release(uint32_t identifier) {
  int fd = -1;
  {
    std::lock_guard lock(mutex_);
    auto it = fds_.find(identifier);
    if (it == fds_.end()) return;
    fd = it->second;
    fds_.erase(it);
  }
  ::close(fd);
}

size_t LogindPowerSystem::heldCount() const {
  std::lock_guard lock(mutex_);
  return fds_.size();
}

}  // namespace halvern::agent::services
