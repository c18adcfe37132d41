#pragma once

#include <vector>

#include "peer-link/PeerLinkPathSnapshot.hpp"

namespace halvern::peer_link {

// Told a connection's full path list whenever a path opens, closes, is
// selected or changes its MTU; called on the transport's worker thread.
class PeerLinkPathChangeCallback {
 public:
  virtual ~PeerLinkPathChangeCallback() = default;
  virtual void onPathsChange(const std::vector<PeerLinkPathSnapshot>& paths) = 0;
};

}  // namespace halvern::peer_link
