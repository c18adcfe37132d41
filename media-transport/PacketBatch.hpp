#pragma once

#include <cstdint>
#include <vector>

#include "base/Bytes.hpp"

namespace halvern::media_transport {

// One reusable buffer holding the datagrams of one frame back to back.
// Storage only grows, so steady-state packetizing allocates nothing.
// Index arguments must lie in 0 ... count - 1.
struct PacketBatch {
  base::Bytes storage;
  std::vector<int64_t> starts{0};  // count + 1 offsets; the last is the end
  int64_t count = 0;

  [[nodiscard]] int64_t byteCount() const { return starts[static_cast<size_t>(count)]; }
  [[nodiscard]] bool isVideo(int64_t i) const { return storage[static_cast<size_t>(starts[static_cast<size_t>(i)])] == 1; }
  [[nodiscard]] int64_t length(int64_t i) const {
    return starts[static_cast<size_t>(i + 1)] - starts[static_cast<size_t>(i)];
  }
  [[nodiscard]] base::ByteView datagram(int64_t i) const {
    return {storage.data() + starts[static_cast<size_t>(i)], static_cast<size_t>(length(i))};
  }
  template <typename Fn>
  decltype(auto) withDatagram(int64_t i, Fn&& fn) const {
    return fn(datagram(i));
  }

  // Empties the batch and makes room for `datagrams` datagrams of `bytes`
  // bytes in all (grown to max(needed, twice the old size), never shrunk).
  void reset(int64_t datagrams, int64_t bytes);
};

}  // namespace halvern::media_transport
