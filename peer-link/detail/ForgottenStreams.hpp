#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>

namespace halvern::peer_link::detail {

// How a forgotten stream ended, for calls through handles that outlive it.
struct StreamEnd {
  bool stoppedByPeer = false;
  std::optional<uint64_t> stopCode;   // the peer's STOP_SENDING code, when known
  std::optional<uint64_t> resetCode;  // the peer's RESET_STREAM code
};

// The ends of streams whose state was freed; bounded, oldest forgotten first.
class ForgottenStreams {
 public:
  static constexpr size_t kMax = 4096;

  void remember(int64_t id, StreamEnd end);
  // Null when the stream is unknown (never seen, or forgotten too long ago).
  [[nodiscard]] const StreamEnd* find(int64_t id) const;

 private:
  std::unordered_map<int64_t, StreamEnd> ends_;
  std::deque<int64_t> order_;
};

}  // namespace halvern::peer_link::detail
