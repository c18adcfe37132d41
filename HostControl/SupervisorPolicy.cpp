/*
 * Turns the agent's service state, link state and past refusals into one action per call, with all
 * times passed in by the caller. A caller notes refusals in AgentRefusal, asks it whether to hold
 * off, and hands that answer to SupervisorPolicy::decide, whose counters limit the tries.
 */
#include "HostControl/SupervisorPolicy.hpp"

#include <array>
#include <string_view>

namespace halvern::host_control {

SupervisorAction SupervisorPolicy::decide(AgentService service, AgentLink link, bool agentRefused, Date now) {
  if (link == AgentLink::connected) {
    waitingSince_.reset();
    reloads_ = 0;
    gaveUp_ = false;
    if (service == AgentService::notRegistered) {
      // Registrations are counted while connected too; the count returns to 0 only once a
      // connected agent's service state is something other than notRegistered.
      if (registrations_ >= maxRegistrations) return SupervisorAction::none;
      ++registrations_;
      return SupervisorAction::register_;
    }
    registrations_ = 0;
    return SupervisorAction::none;
  }
  if (agentRefused) {
    waitingSince_.reset();
    return SupervisorAction::none;
  }
  switch (service) {
    case AgentService::requiresApproval:
    case AgentService::notFound:
    case AgentService::outsideApplications: waitingSince_.reset(); return SupervisorAction::none;
    case AgentService::notRegistered:
      if (registrations_ >= maxRegistrations) {
        gaveUp_ = true;
        return SupervisorAction::none;
      }
      ++registrations_;
      waitingSince_ = now;
      return SupervisorAction::register_;
    case AgentService::enabled: break;
  }
  // Only a connecting link gets the 15 seconds of patience; any other unconnected state goes
  // straight to the reload.
  if (link == AgentLink::connecting) {
    if (!waitingSince_) waitingSince_ = now;
    if (now - *waitingSince_ < patience) return SupervisorAction::none;
  }
  if (reloads_ >= maxReloads) {
    gaveUp_ = true;
    return SupervisorAction::none;
  }
  ++reloads_;
  // Gives the next attempt its own full wait.
  waitingSince_.reset();
  return SupervisorAction::reload;
}

void AgentRefusal::note(RefusedAgent kind, Date now) {
  const bool continues = last && at && now - *at < fresh && *last == kind;
  if (!continues) runSince = now;
  last = kind;
  at = now;
}

// Needs a recent refusal and a young run: one replaced refusal at 0 holds until 5, while repeats
// every 2 seconds hold until 600.
bool AgentRefusal::holdsOffReload(Date now) const {
  return last && at && now - *at < fresh && runSince && now - *runSince < grace(*last);
}

bool AgentRefusal::updateFinishing(Date now) const {
  if (last == RefusedAgent::other) return false;
  return holdsOffReload(now);
}

std::optional<AgentBackground> BackgroundReporter::report(AgentBackground background, AgentLink link) {
  if (link != AgentLink::connected) {
    sent.reset();
    return std::nullopt;
  }
  // Losing the link cleared `sent`, so a new connection gets the value again even if unchanged.
  if (sent == background) return std::nullopt;
  sent = background;
  return background;
}

namespace {
// Needs four characters, the first in the highest byte: "logo" gives 0x6C6F676F.
constexpr uint32_t fourCharCode(std::string_view c) {
  return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 |
         uint32_t(uint8_t(c[3]));
}
// Log out, log out now, restart dialog, restart, shut-down dialog, shut down.
constexpr std::array<uint32_t, 6> kPowerOffReasons{fourCharCode("logo"), fourCharCode("rlgo"), fourCharCode("rrst"),
                                                   fourCharCode("rest"), fourCharCode("rsdn"), fourCharCode("shut")};
}  // namespace

bool QuitReason::isPowerOff(std::optional<uint32_t> reason) {
  if (!reason) return false;
  for (uint32_t r : kPowerOffReasons) {
    if (r == *reason) return true;
  }
  return false;
}

}  // namespace halvern::host_control
