/*
 * Keeps ready streams in one queue per priority and picks the front of the highest. streams_ holds
 * the priority and ready flag of known streams, ready_ the ids whose flag is set, once each, so a
 * change to one must be matched in the other. Levels left empty are erased, which lets next() take
 * a front without checking.
 */
#include "peer-link/detail/StreamScheduler.hpp"

#include <algorithm>

namespace halvern::peer_link::detail {

void StreamScheduler::add(int64_t id, int32_t priority) {
  streams_.try_emplace(id, Entry{priority, false});
}

void StreamScheduler::unlink(int64_t id, int32_t priority) {
  auto level = ready_.find(priority);
  if (level == ready_.end()) return;
  auto& queue = level->second;
  queue.erase(std::remove(queue.begin(), queue.end(), id), queue.end());
  if (queue.empty()) ready_.erase(level);
}

void StreamScheduler::remove(int64_t id) {
  auto it = streams_.find(id);
  if (it == streams_.end()) return;
  if (it->second.ready) unlink(id, it->second.priority);
  streams_.erase(it);
}

bool StreamScheduler::setPriority(int64_t id, int32_t priority) {
  auto it = streams_.find(id);
  if (it == streams_.end()) return false;
  // Returns before the requeue, so setting the same priority doesn't cost a stream its turn.
  if (it->second.priority == priority) return true;
  if (it->second.ready) {
    // Needs the old priority, since that is the level the id is queued under.
    unlink(id, it->second.priority);
    ready_[priority].push_back(id);
  }
  it->second.priority = priority;
  return true;
}

std::optional<int32_t> StreamScheduler::priority(int64_t id) const {
  auto it = streams_.find(id);
  if (it == streams_.end()) return std::nullopt;
  return it->second.priority;
}

void StreamScheduler::setReady(int64_t id, bool ready) {
  auto it = streams_.find(id);
  // A repeated setReady(true) keeps the stream's place and can't queue its id twice.
  if (it == streams_.end() || it->second.ready == ready) return;
  it->second.ready = ready;
  if (ready) {
    ready_[it->second.priority].push_back(id);
  } else {
    unlink(id, it->second.priority);
  }
}

bool StreamScheduler::isReady(int64_t id) const {
  auto it = streams_.find(id);
  return it != streams_.end() && it->second.ready;
}

std::optional<int64_t> StreamScheduler::next() const {
  if (ready_.empty()) return std::nullopt;
  return ready_.begin()->second.front();
}

void StreamScheduler::rotate(int64_t id) {
  auto it = streams_.find(id);
  if (it == streams_.end() || !it->second.ready) return;
  auto& queue = ready_[it->second.priority];
  // Only the front stream gives up its turn: 4, 8, 12 becomes 8, 12, 4 after rotate(4), while
  // rotate(8) changes nothing.
  if (!queue.empty() && queue.front() == id) {
    queue.pop_front();
    queue.push_back(id);
  }
}

size_t StreamScheduler::readyCount() const {
  size_t n = 0;
  for (const auto& [priority, queue] : ready_) n += queue.size();
  return n;
}

}  // namespace halvern::peer_link::detail
