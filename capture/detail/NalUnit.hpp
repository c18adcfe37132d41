#pragma once

#include <cstdint>

namespace halvern::capture::detail {

// NAL unit types the codec layer tells apart (H.264: 5 bits of the first
// header byte; HEVC: 6 bits after the forbidden bit).
inline constexpr int kH264Idr = 5;
inline constexpr int kH264Sps = 7;
inline constexpr int kH264Pps = 8;
inline constexpr int kH264SpsExtension = 13;
inline constexpr int kHevcVps = 32;
inline constexpr int kHevcSps = 33;
inline constexpr int kHevcPps = 34;

// Bytes of the big-endian length before each NAL unit in our samples.
inline constexpr uint32_t kLengthPrefixBytes = 4;

[[nodiscard]] inline int h264NalType(uint8_t firstByte) { return firstByte & 0x1F; }
[[nodiscard]] inline int hevcNalType(uint8_t firstByte) { return (firstByte >> 1) & 0x3F; }
// HEVC IRAP pictures (BLA, IDR, CRA and the reserved IRAP types).
[[nodiscard]] inline bool isHevcRandomAccess(int type) { return type >= 16 && type <= 23; }

}  // namespace halvern::capture::detail
