#pragma once

// How the agent reads the system permissions it needs, a fixed stand-in,
// and the once-only answer of the local-network browse.

#include <functional>
#include <mutex>
#include <optional>

#include "HostControl/PermissionReport.hpp"

namespace halvern::agent::services {

class PermissionProbe {
 public:
  using Answer = std::function<void(host_control::PermissionStatus)>;
  virtual ~PermissionProbe() = default;
  // Never asks the user.
  [[nodiscard]] virtual host_control::PermissionReport report() = 0;
  // Calls `answer` once, possibly on another thread, possibly before return.
  virtual void probeLocalNetwork(Answer answer) = 0;
};

class FixedPermissionProbe final : public PermissionProbe {
 public:
  FixedPermissionProbe(host_control::PermissionReport current, host_control::PermissionStatus localNetworkAnswer)
      : current(current), localNetworkAnswer(localNetworkAnswer) {}
  host_control::PermissionReport report() override { return current; }
  void probeLocalNetwork(Answer answer) override { answer(localNetworkAnswer); }

  host_control::PermissionReport current;
  host_control::PermissionStatus localNetworkAnswer;
};

// One local-network browse: the first of ready, refusal, failure or the
// deadline settles the answer; everything after is ignored. Thread-safe.
class LocalNetworkProbeRun {
 public:
  static constexpr int kPolicyDenied = -65570;
  static constexpr double kTimeoutSeconds = 60;

  enum class BrowserState { setup, ready, waiting, failed, cancelled };

  // `cancel` stops the browser; `answer` gets the one answer. Both run on
  // the thread that settles the answer, after the claim.
  LocalNetworkProbeRun(std::function<void()> cancel, PermissionProbe::Answer answer)
      : cancel_(std::move(cancel)), answer_(std::move(answer)) {}

  void browserState(BrowserState state, std::optional<int> error = std::nullopt);
  void deadline();
  [[nodiscard]] bool settled() const;

 private:
  void settle(host_control::PermissionStatus status);
  bool claim();

  std::function<void()> cancel_;
  PermissionProbe::Answer answer_;
  mutable std::mutex mutex_;
  bool done_ = false;
};

}  // namespace halvern::agent::services
