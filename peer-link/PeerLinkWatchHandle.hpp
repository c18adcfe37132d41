#pragma once

#include <functional>
#include <memory>

namespace halvern::peer_link {

// A registered watch. stop() ends it (the callback is not called after stop
// returns, unless a call was already running on the worker thread); further
// calls do nothing. Any thread, the watch's own callback included. Dropping
// the handle does not stop the watch.
class PeerLinkWatchHandle {
 public:
  PeerLinkWatchHandle() = default;
  explicit PeerLinkWatchHandle(std::function<void()> stop);

  void stop();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace halvern::peer_link
