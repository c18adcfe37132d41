#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "base/Bytes.hpp"

namespace halvern::media_transport::detail {

// The last eight first-send video datagrams, kept with the retransmission
// flag set so that padding made of them is genuine video the viewer treats
// as resent fragments. The store is allocated once.
class PaddingCopies {
 public:
  static constexpr int64_t slots = 8;

  explicit PaddingCopies(int64_t slotSize);

  // Keeps a copy of a sent datagram when it is a video first send of 16 to
  // slotSize bytes.
  void offer(base::ByteView datagram);
  [[nodiscard]] int64_t stored() const { return stored_; }
  // The copy padding sends next (the stored ones in turn from the oldest).
  // Precondition: stored() > 0.
  [[nodiscard]] base::ByteView peek() const;
  // Moves the rotation past the copy peek() gave.
  void advance() { next_ = (next_ + 1) % stored_; }

 private:
  int64_t slotSize_;
  std::vector<uint8_t> storage_;
  std::array<int64_t, slots> lengths_{};
  int64_t write_ = 0;
  int64_t stored_ = 0;
  int64_t next_ = 0;
};

}  // namespace halvern::media_transport::detail
