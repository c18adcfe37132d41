#pragma once

// sd-bus handles sealed in unique_ptrs, and the bound every call waits.

#include <systemd/sd-bus.h>

#include <cstdint>
#include <memory>

namespace halvern::agent::services::linux_bus {

struct BusUnref {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
struct SlotUnref {
  void operator()(sd_bus_slot* s) const { sd_bus_slot_unref(s); }
};
using Bus = std::unique_ptr<sd_bus, BusUnref>;
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;
using Slot = std::unique_ptr<sd_bus_slot, SlotUnref>;

// A hung logind must not stall the agent: every call gives up after this.
inline constexpr uint64_t kCallTimeoutMicros = 5'000'000;

inline constexpr const char* kLogindService = "org.freedesktop.login1";
inline constexpr const char* kLogindPath = "/org/freedesktop/login1";
inline constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";

// The system bus (DBUS_SYSTEM_BUS_ADDRESS when set); null on failure.
[[nodiscard]] inline Bus openSystemBus() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return nullptr;
  return Bus(bus);
}


}  // namespace halvern::agent::services::linux_bus
