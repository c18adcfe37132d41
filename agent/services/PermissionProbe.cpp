/*
 * Settles one permission answer out of several competing events. Browser states and the deadline
 * all lead to settle(), where the first caller to claim the run stops the browser and gives the
 * answer.
 */
#include "agent/services/PermissionProbe.hpp"

namespace halvern::agent::services {

using host_control::PermissionStatus;

bool LocalNetworkProbeRun::claim() {
  std::lock_guard lock(mutex_);
  const bool was = done_;
  done_ = true;
  return !was;
}

bool LocalNetworkProbeRun::settled() const {
  std::lock_guard lock(mutex_);
  return done_;
}

void LocalNetworkProbeRun::settle(PermissionStatus status) {
  if (!claim()) return;
  // claim() has released the lock, so a cancelled state reported from inside this call returns
  // without deadlock or a second answer.
  if (cancel_) cancel_();
  answer_(status);
}

void LocalNetworkProbeRun::browserState(BrowserState state, std::optional<int> error) {
  switch (state) {
    case BrowserState::ready: settle(PermissionStatus::granted); return;
    case BrowserState::waiting:
      // An absent error compares unequal, so a wait without a code settles nothing.
      if (error == kPolicyDenied) settle(PermissionStatus::missing);
      return;  // any other wait: the browser keeps waiting
    case BrowserState::failed: settle(PermissionStatus::unknown); return;
    case BrowserState::setup:
    case BrowserState::cancelled: return;
  }
}

void LocalNetworkProbeRun::deadline() { settle(PermissionStatus::unknown); }

}  // namespace halvern::agent::services
