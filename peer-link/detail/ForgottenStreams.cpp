/*
 * Stores stream ends in a map for lookup, with a deque of ids in insertion order to choose what to
 * evict.
 */
#include "peer-link/detail/ForgottenStreams.hpp"

namespace halvern::peer_link::detail {

void ForgottenStreams::remember(int64_t id, StreamEnd end) {
  // Remembering an id again replaces its end but keeps its place, so each id is queued once. The
  // 4097th distinct id pushes out exactly one.
  if (ends_.insert_or_assign(id, end).second) order_.push_back(id);
  if (order_.size() > kMax) {
    ends_.erase(order_.front());
    order_.pop_front();
  }
}

const StreamEnd* ForgottenStreams::find(int64_t id) const {
  auto it = ends_.find(id);
  return it == ends_.end() ? nullptr : &it->second;
}

}  // namespace halvern::peer_link::detail
