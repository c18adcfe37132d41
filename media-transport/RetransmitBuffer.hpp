#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/Bytes.hpp"

namespace halvern::media_transport {

// The most recently sent video datagrams (header included), kept for
// resending: a byte arena written as a ring with growing positions, a ring
// of fragment slots and a ring of frame records. Nothing is freed or moved;
// old entries are overwritten and every lookup checks that what it finds is
// still intact. No allocation after construction.
class RetransmitBuffer {
 public:
  struct Slot {
    uint64_t position = 0;  // arena position (grows without bound)
    int64_t length = 0;     // 0: empty slot
    uint32_t seq = 0;
    int64_t fragment = -1;  // -1: never filled
    int64_t resends = 0;
    uint64_t lastResendMicros = 0;
  };
  struct FrameRecord {
    uint32_t seq = 0;
    uint64_t firstSlot = 0;  // slotsWritten when the frame began
    int64_t fragments = 0;   // data datagrams of the frame
    uint64_t sentMicros = 0;
    bool valid = false;
  };

  RetransmitBuffer(int64_t byteCapacity, int64_t slotCount, int64_t frameCount);

  // Starts storing a frame of `fragments` data datagrams.
  void beginFrame(uint32_t seq, int64_t fragments, uint64_t nowMicros);
  // Stores the next datagram of the current frame. An empty datagram or one
  // longer than the arena leaves an empty slot but still takes its number.
  void append(base::ByteView datagram);
  // The slot index of a stored fragment that is still intact and whose frame
  // was sent at most maxAgeMicros ago.
  [[nodiscard]] std::optional<int64_t> slot(uint32_t seq, int64_t fragment, uint64_t nowMicros,
                                            uint64_t maxAgeMicros) const;
  // The frame record for seq when it is valid and belongs to seq.
  [[nodiscard]] const FrameRecord* frame(uint32_t seq) const;
  // A slot's bytes in the arena; valid until the next append.
  [[nodiscard]] base::ByteView bytes(int64_t slotIndex) const;

  [[nodiscard]] Slot& slotAt(int64_t index) { return slots_[static_cast<size_t>(index)]; }
  [[nodiscard]] const Slot& slotAt(int64_t index) const { return slots_[static_cast<size_t>(index)]; }
  [[nodiscard]] int64_t byteCapacity() const { return byteCapacity_; }
  [[nodiscard]] uint64_t writePosition() const { return writePosition_; }
  [[nodiscard]] uint64_t slotsWritten() const { return slotsWritten_; }

 private:
  int64_t byteCapacity_;
  base::Bytes arena_;
  uint64_t writePosition_ = 0;
  std::vector<Slot> slots_;
  uint64_t slotsWritten_ = 0;
  std::vector<FrameRecord> frames_;
  uint32_t currentSeq_ = 0;
  int64_t currentNext_ = 0;
};

}  // namespace halvern::media_transport
