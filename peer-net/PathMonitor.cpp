/*
 * Follows one connection's selected path, fed by the transport's watch callback and by snapshot()
 * on demand. Both feed one PathTracker under one mutex, so a change is counted once, whichever
 * sees it first. The constructor observes the current paths before it starts the watch, which
 * gives the first callback something to compare with.
 */
#include "peer-net/PathMonitor.hpp"

namespace halvern::peer_net {

PathMonitor::PathMonitor(const HalvernSession& session, OnChange onChange)
    : connection_(session.connection()), shared_(std::make_shared<Shared>()) {
  shared_->tracker.observe(connection_.paths());
  auto connection = connection_;
  // The lambda holds the shared state and a connection but not this, so a late callback does not
  // touch a destroyed monitor.
  auto watcher = std::make_shared<PathWatcher>(
      [shared = shared_, connection, onChange = std::move(onChange)](const auto& paths) mutable {
        PathTelemetry telemetry;
        {
          std::lock_guard lock(shared->mutex);
          if (!shared->tracker.observe(paths) || !onChange) return;
        }
        const auto stats = connection.stats();
        {
          std::lock_guard lock(shared->mutex);
          telemetry = PathTelemetry::fromPaths(paths, stats, shared->tracker.changes, shared->tracker.previousRoute);
        }
        // Runs with the mutex released, so a handler that calls snapshot() does not deadlock on
        // it.
        onChange(telemetry);
      });
  handle_ = connection_.watchPaths(std::move(watcher));
}

PathTelemetry PathMonitor::snapshot() {
  const auto paths = connection_.paths();
  const auto stats = connection_.stats();
  std::lock_guard lock(shared_->mutex);
  shared_->tracker.observe(paths);
  return PathTelemetry::fromPaths(paths, stats, shared_->tracker.changes, shared_->tracker.previousRoute);
}

void PathMonitor::stop() {
  std::optional<peer_link::PeerLinkWatchHandle> handle;
  {
    std::lock_guard lock(handleMutex_);
    handle.swap(handle_);
  }
  if (handle) handle->stop();
}

}  // namespace halvern::peer_net
