#pragma once

#include <vector>

#include "peer-link/PeerLinkPathSnapshot.hpp"

namespace halvern::peer_link {

// Told a connection's full path list whenever a path opens, closes, is
// selected or changes its MTU (an empty list once the connection closed: the
// last call). Called on the transport's worker thread with no lock held; the
// callee may call back into the connection, e.g. paths() or its watch's
// stop().
class PeerLinkPathChangeCallback {
 public:
  virtual ~PeerLinkPathChangeCallback() = default;
  virtual void onPathsChange(const std::vector<PeerLinkPathSnapshot>& paths) = 0;
};

}  // namespace halvern::peer_link
