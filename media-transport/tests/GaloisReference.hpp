#pragma once

#include <cstdint>
#include <vector>

namespace halvern::media_transport::testing {

// A plain scalar GF(2^8) of our own (polynomial 0x11D), written without
// tables, to check the code's tables and ISA-L's kernels against.
inline uint8_t gfMul(uint8_t a, uint8_t b) {
  unsigned x = a, y = b, product = 0;
  while (y) {
    if (y & 1) product ^= x;
    y >>= 1;
    x <<= 1;
    if (x & 0x100) x ^= 0x11D;
  }
  return static_cast<uint8_t>(product);
}

inline uint8_t gfInverse(uint8_t a) {
  uint8_t r = 1;
  for (int i = 0; i < 254; ++i) r = gfMul(r, a);  // a^254 = a^-1
  return r;
}

inline uint8_t cauchyCoefficient(int row, int column) {
  return gfMul(static_cast<uint8_t>(column ^ 0xE0), gfInverse(static_cast<uint8_t>((row | 0xE0) ^ column)));
}

// Repair row `row` of data (each `length` bytes), byte by byte.
inline std::vector<uint8_t> referenceRepair(const std::vector<std::vector<uint8_t>>& data, int row, size_t length) {
  std::vector<uint8_t> out(length, 0);
  for (size_t c = 0; c < data.size(); ++c) {
    const uint8_t coefficient = cauchyCoefficient(row, static_cast<int>(c));
    for (size_t p = 0; p < length; ++p) {
      const uint8_t byte = p < data[c].size() ? data[c][p] : 0;
      out[p] ^= gfMul(coefficient, byte);
    }
  }
  return out;
}

}  // namespace halvern::media_transport::testing
