#pragma once

#include <cstdint>
#include <optional>

#include "HostControl/AgentBackground.hpp"
#include "HostControl/AgentLink.hpp"
#include "HostControl/AgentService.hpp"
#include "HostControl/Date.hpp"
#include "HostControl/RefusedAgent.hpp"

namespace halvern::host_control {

enum class SupervisorAction { none, register_, reload };

// One supervision step: register the agent's unit, reload it when the agent
// stays unreachable or speaks the wrong version, give up after bounded tries.
// Reads no clock; a time that goes backwards counts as young.
class SupervisorPolicy {
 public:
  static constexpr double patience = 15;
  static constexpr int maxRegistrations = 2;
  static constexpr int maxReloads = 2;

  // `agentRefused`: a refusal holds off reloads (AgentRefusal::holdsOffReload).
  [[nodiscard]] SupervisorAction decide(AgentService service, AgentLink link, bool agentRefused, Date now);
  [[nodiscard]] bool gaveUp() const { return gaveUp_; }
  [[nodiscard]] int registrations() const { return registrations_; }
  [[nodiscard]] int reloads() const { return reloads_; }
  [[nodiscard]] std::optional<Date> waitingSince() const { return waitingSince_; }

  bool operator==(const SupervisorPolicy&) const = default;

 private:
  int registrations_ = 0;
  int reloads_ = 0;
  std::optional<Date> waitingSince_;
  bool gaveUp_ = false;
};

// The memory of agents the control client refused, so that supervision waits
// for an update to finish instead of reloading.
struct AgentRefusal {
  static constexpr double fresh = 5;
  static constexpr double orphanGrace = 180;
  static constexpr double replacedGrace = 600;

  std::optional<RefusedAgent> last;
  std::optional<Date> at;
  std::optional<Date> runSince;

  void note(RefusedAgent kind, Date now);
  void clear() { *this = {}; }
  [[nodiscard]] bool holdsOffReload(Date now) const;
  [[nodiscard]] bool updateFinishing(Date now) const;
  [[nodiscard]] static double grace(RefusedAgent kind) {
    return kind == RefusedAgent::replaced ? replacedGrace : orphanGrace;
  }

  bool operator==(const AgentRefusal&) const = default;
};

struct SupervisorTick {
  static constexpr double unsettled = 2;
  static constexpr double settled = 10;
  [[nodiscard]] static constexpr double interval(AgentLink link, AgentService service) {
    return service == AgentService::enabled && link == AgentLink::connected ? settled : unsettled;
  }
};

// What was last reported to the agent about running in the background.
struct BackgroundReporter {
  std::optional<AgentBackground> sent;
  // The value to send now, or none.
  [[nodiscard]] std::optional<AgentBackground> report(AgentBackground background, AgentLink link);
  bool operator==(const BackgroundReporter&) const = default;
};

// Whether a quit request comes from logging out, restarting or shutting down.
struct QuitReason {
  [[nodiscard]] static bool isPowerOff(std::optional<uint32_t> reason);
};

}  // namespace halvern::host_control
