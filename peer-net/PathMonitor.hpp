#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "peer-link/PeerLinkPathChangeCallback.hpp"
#include "peer-link/PeerLinkWatchHandle.hpp"
#include "peer-net/HalvernSession.hpp"
#include "peer-net/PathTelemetry.hpp"
#include "peer-net/PathTracker.hpp"

namespace halvern::peer_net {

// The transport's path-change callback, forwarding each path list.
class PathWatcher final : public peer_link::PeerLinkPathChangeCallback {
 public:
  explicit PathWatcher(std::function<void(const std::vector<peer_link::PeerLinkPathSnapshot>&)> handler)
      : handler_(std::move(handler)) {}
  void onPathsChange(const std::vector<peer_link::PeerLinkPathSnapshot>& paths) override { handler_(paths); }

 private:
  std::function<void(const std::vector<peer_link::PeerLinkPathSnapshot>&)> handler_;
};

// Watches one connection's paths and reports telemetry each time the
// selected path changes. onChange runs on the transport's thread (or any
// thread) and must not call back into the monitor's stop() from there.
class PathMonitor {
 public:
  using OnChange = std::function<void(const PathTelemetry&)>;

  PathMonitor(const HalvernSession& session, OnChange onChange);
  ~PathMonitor() = default;

  // The telemetry now; a change seen here is counted but not reported.
  [[nodiscard]] PathTelemetry snapshot();
  // Ends the watch; a second call does nothing.
  void stop();

  struct Shared {
    std::mutex mutex;
    PathTracker tracker;
  };

 private:
  peer_link::PeerLinkConnection connection_;
  std::shared_ptr<Shared> shared_;
  std::mutex handleMutex_;
  std::optional<peer_link::PeerLinkWatchHandle> handle_;
};

}  // namespace halvern::peer_net
