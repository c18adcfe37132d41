#pragma once

#include <cstdint>

#include "viewer-protocol/VideoFlags.hpp"

namespace halvern::viewer_protocol {

// The header of one repair packet. Repair 0 of a group is the XOR of the
// group's fragments (type 2); repairs 1 to repairCount - 1 are Reed-Solomon
// repairs (type 11).
struct FECRepairHeader {
  static constexpr int encodedSize = 16;             // XOR repair, type byte included
  static constexpr int reedSolomonEncodedSize = 18;  // Reed-Solomon repair
  static constexpr int maxReedSolomonGroup = 224;    // fragments per group
  static constexpr int maxRepairs = 32;              // repairs per group

  uint8_t display = 0;
  uint32_t frameSeq = 0;
  uint8_t fecGroup = 0;
  uint16_t firstFragment = 0;       // index of the group's first fragment
  uint16_t groupSize = 0;           // fragments the group covers
  uint16_t frameFragmentCount = 0;  // fragments of the whole frame
  VideoFlags flags;
  uint16_t lengthXor = 0;  // XOR of the fragments' byte lengths (XOR repair only)
  uint8_t repairIndex = 0;
  uint8_t repairCount = 0;
  uint16_t lastLength = 0;  // byte length of the group's last fragment (Reed-Solomon only)

  [[nodiscard]] bool isReedSolomon() const { return repairIndex != 0; }
  // Header bytes of this repair on the wire.
  [[nodiscard]] int wireSize() const { return isReedSolomon() ? reedSolomonEncodedSize : encodedSize; }
  // Writes wireSize() header bytes, type byte first (2 or 11), to out.
  void store(uint8_t* out) const;

  bool operator==(const FECRepairHeader&) const = default;
};

}  // namespace halvern::viewer_protocol
