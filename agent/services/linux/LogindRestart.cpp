/*
 * Asks logind whether a restart is possible, and sends it. consent() settles the owner's setting
 * first and opens the bus only after a yes; sendRestart() consults neither the setting nor
 * CanReboot, so that check is up to its caller. In both, the bus is declared before the messages,
 * which are thus released before the connection closes.
 */
#include "agent/services/linux/LogindRestart.hpp"

#include <string>

#include "agent/services/linux/BusHandles.hpp"

namespace halvern::agent::services {
using host_control::AutomationConsent;

AutomationConsent LogindRestart::consent(bool /*askIfNeeded*/) {
  // Two levels: an empty optional means undecided, a held false means refused. An empty
  // ownerGrant_ function counts as undecided too.
  const auto grant = ownerGrant_ ? ownerGrant_() : std::nullopt;
  if (!grant) return AutomationConsent::notAsked;
  if (!*grant) return AutomationConsent::denied;
  auto bus = linux_bus::openSystemBus();
  if (!bus) return AutomationConsent::unknown;
  sd_bus_message* raw = nullptr;
  if (sd_bus_message_new_method_call(bus.get(), &raw, linux_bus::kLogindService, linux_bus::kLogindPath,
                                     linux_bus::kLogindManager, "CanReboot") < 0) {
    return AutomationConsent::unknown;
  }
  linux_bus::Message request(raw);
  sd_bus_error error{};  // SD_BUS_ERROR_NULL
  sd_bus_message* reply = nullptr;
  const int r = sd_bus_call(bus.get(), raw, linux_bus::kCallTimeoutMicros, &error, &reply);
  sd_bus_error_free(&error);
  if (r < 0) return AutomationConsent::unknown;
  linux_bus::Message answer(reply);
  const char* text = nullptr;
  // The text points into the reply, so it is valid only while answer lives.
  if (sd_bus_message_read(reply, "s", &text) < 0 || !text) return AutomationConsent::unknown;
  const std::string can(text);
  if (can == "yes" || can == "challenge") return AutomationConsent::granted;
  return AutomationConsent::denied;
}

int32_t LogindRestart::sendRestart() {
  auto bus = linux_bus::openSystemBus();
  // openSystemBus passes on no errno, so a fixed negative value stands for its failure.
  if (!bus) return -50;
  sd_bus_message* raw = nullptr;
  int r = sd_bus_message_new_method_call(bus.get(), &raw, linux_bus::kLogindService, linux_bus::kLogindPath,
                                         linux_bus::kLogindManager, "Reboot");
  if (r < 0) return r;
  linux_bus::Message request(raw);
  r = sd_bus_message_append(raw, "b", 0);
  if (r < 0) return r;
  sd_bus_error error{};  // SD_BUS_ERROR_NULL
  r = sd_bus_call(bus.get(), raw, linux_bus::kCallTimeoutMicros, &error, nullptr);
  sd_bus_error_free(&error);
  // sd_bus_call may return a positive value on success; callers are promised 0.
  return r < 0 ? r : 0;
}

}  // namespace halvern::agent::services
