#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/Bytes.hpp"
#include "viewer-protocol/VideoFlags.hpp"

namespace halvern::media_transport::detail {

// The repair datagrams filed for one group of consecutive fragments.
struct RepairGroup {
  int64_t first = 0;  // index of the group's first fragment
  int64_t size = 0;   // fragments covered
  uint8_t fecGroup = 0;
  int64_t missing = 0;  // covered fragments still absent; 0 once rebuilt
  std::optional<base::Bytes> xorParity;
  uint16_t lengthXor = 0;
  std::vector<int64_t> rows;                     // Reed-Solomon repair indices, in arrival order
  std::vector<base::Bytes> parities;  // their payloads
  std::optional<int64_t> lastLength;             // byte length of the group's last fragment

  // Repairs held: the Reed-Solomon ones plus the XOR one.
  [[nodiscard]] int64_t repairsHeld() const {
    return static_cast<int64_t>(parities.size()) + (xorParity ? 1 : 0);
  }
};

// What the reassembler knows of one frame. A record is a placeholder while
// fragmentCount is 0; fragments, groups and groupSlot are fragmentCount long
// once the header is known.
struct PendingFrame {
  uint8_t display = 0;
  viewer_protocol::VideoFlags flags;
  uint32_t sendTimeMicros = 0;
  int64_t fragmentCount = 0;
  uint64_t firstSeenMicros = 0;
  uint64_t lastArrivalMicros = 0;
  uint64_t lastFirstSendArrivalMicros = 0;
  std::vector<std::optional<base::Bytes>> fragments;
  int64_t received = 0;   // fragments present, received or rebuilt
  int64_t recovered = 0;  // fragments rebuilt
  int64_t highestSent = -1;
  std::vector<uint8_t> groups;  // group number of each present fragment
  int64_t maxFragmentGroup = -1;
  int64_t maxRepairGroup = -1;
  int64_t repairedThrough = 0;
  std::vector<RepairGroup> repairs;
  std::vector<int32_t> groupSlot;  // index into repairs, -1 where no group covers
  int64_t groupScanBudget = 0;
  int64_t nackCount = 0;
  uint64_t firstNackMicros = 0;
  uint64_t lastNackMicros = 0;
  uint64_t lastRetryMicros = 0;
  int64_t nackedBelow = 0;
  bool rttSampled = false;
  bool swallowed = false;
  // Payload bytes held in fragments and repairs, for the memory bound.
  int64_t payloadBytes = 0;

  [[nodiscard]] bool headerKnown() const { return fragmentCount >= 1; }
  [[nodiscard]] bool complete() const { return fragmentCount >= 1 && received == fragmentCount; }
  [[nodiscard]] bool hasPayload(int64_t i) const { return fragments[static_cast<size_t>(i)].has_value(); }
  // Approximate heap bytes the record holds: payloads plus per-slot arrays.
  [[nodiscard]] int64_t footprint() const {
    constexpr int64_t slot = sizeof(std::optional<base::Bytes>) + sizeof(uint8_t) + sizeof(int32_t);
    return payloadBytes + fragmentCount * slot + static_cast<int64_t>(repairs.size() * sizeof(RepairGroup)) +
           static_cast<int64_t>(sizeof(PendingFrame));
  }
};

}  // namespace halvern::media_transport::detail
