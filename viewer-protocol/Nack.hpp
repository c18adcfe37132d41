#pragma once

#include <cstdint>
#include <vector>

namespace halvern::viewer_protocol {

// A request to resend fragments of one frame.
struct NackEntry {
  // A firstFragment of this value asks for the whole frame.
  static constexpr uint16_t wholeFrame = 0xFFFF;

  uint32_t frameSeq = 0;
  uint16_t firstFragment = 0;
  uint16_t following = 0;  // bit k: fragment firstFragment + 1 + k as well

  [[nodiscard]] bool isWholeFrame() const { return firstFragment == wholeFrame; }

  // Calls fn(int) for each fragment asked for, in increasing order; nothing
  // for a whole-frame entry. Indices are not reduced to 16 bits.
  template <typename Fn>
  void forEachFragment(Fn&& fn) const {
    if (isWholeFrame()) return;
    const int first = firstFragment;
    fn(first);
    for (int k = 0; k < 16; ++k) {
      if ((following >> k) & 1) fn(first + 1 + k);
    }
  }

  bool operator==(const NackEntry&) const = default;
};

// Retransmission requests (datagram type 7).
struct Nack {
  // At most this many entries travel; the writer drops the rest.
  static constexpr int maxEntries = 64;

  std::vector<NackEntry> entries;

  bool operator==(const Nack&) const = default;
};

}  // namespace halvern::viewer_protocol
