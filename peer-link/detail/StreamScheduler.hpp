#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>

namespace halvern::peer_link::detail {

// Picks which stream sends next. Strict priority (a higher number sends
// first); streams of equal priority take turns. Only "ready" streams (data
// or a FIN to send, not blocked by flow control) are candidates. Pure
// bookkeeping: no I/O, no clock.
class StreamScheduler {
 public:
  // Known streams start idle with the given priority; re-adding is a no-op.
  void add(int64_t id, int32_t priority = 0);
  void remove(int64_t id);
  [[nodiscard]] bool contains(int64_t id) const { return streams_.contains(id); }

  // Changes the priority; a ready stream moves to the back of its new level.
  // False for an unknown stream.
  bool setPriority(int64_t id, int32_t priority);
  [[nodiscard]] std::optional<int32_t> priority(int64_t id) const;

  void setReady(int64_t id, bool ready);
  [[nodiscard]] bool isReady(int64_t id) const;

  // The ready stream of the highest priority that is next in turn.
  [[nodiscard]] std::optional<int64_t> next() const;
  // After a stream has sent a packet's worth: the next one of its level gets
  // the turn.
  void rotate(int64_t id);

  [[nodiscard]] size_t readyCount() const;

 private:
  struct Entry {
    int32_t priority = 0;
    bool ready = false;
  };
  void unlink(int64_t id, int32_t priority);

  std::unordered_map<int64_t, Entry> streams_;
  std::map<int32_t, std::deque<int64_t>, std::greater<>> ready_;
};

}  // namespace halvern::peer_link::detail
