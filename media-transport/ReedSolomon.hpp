#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace halvern::media_transport {

// Systematic erasure code over GF(2^8) (polynomial 0x11D, generator 2) whose
// repair rows come from a fixed 32 x 224 Cauchy matrix scaled so that row 0
// is all ones: repair 0 is plain XOR parity. Any m missing fragments of a
// group can be rebuilt from any m of its repairs.
namespace ReedSolomon {

inline constexpr int maxRepairs = 32;  // rows: repair indices 0 ... 31
inline constexpr int maxGroup = 224;   // columns: fragments per group

// Built once per process on first use, read-only afterwards.
struct Tables {
  std::array<uint8_t, 512> exponent;  // 2^(i mod 255), doubled so log sums need no reduction
  std::array<uint8_t, 256> logarithm;  // entry 0 unused
  std::array<uint8_t, 65536> multiplication;  // a * 256 + b
  std::array<uint8_t, maxRepairs * maxGroup> coefficient;  // row * 224 + column
};
[[nodiscard]] const Tables& tables();

[[nodiscard]] uint8_t coefficient(int row, int column);
[[nodiscard]] inline uint8_t multiply(uint8_t a, uint8_t b) { return tables().multiplication[a * 256u + b]; }
// The inverse of a non-zero element.
[[nodiscard]] uint8_t inverse(uint8_t a);

// Gauss-Jordan inversion of the n x n row-major `matrix` (changed in place)
// into `into` (n x n). False when the matrix is singular; `into` then holds
// no meaning.
[[nodiscard]] bool invert(uint8_t* matrix, uint8_t* into, int size);

// Repair payloads of one group: for each requested row, out[i][p] = sum over
// columns c of coefficient(rows[i], c) * data[c][p], for p < length. Every
// data pointer must have `length` readable bytes (callers pad short
// fragments with zeros). Rows must be below 32 and data.size() at most 224.
void encode(std::span<const uint8_t* const> data, std::span<const int> rows, std::span<uint8_t* const> out,
            int length);

// Rebuilds missing fragments of a group of k = fragments.size() columns.
// fragments[c] is null when column c is missing; the others hold `length`
// bytes. repairs pairs a repair row with its payload (`length` bytes), at
// least as many as fragments are missing (extra ones are ignored). Each
// missing column c is written to missingOut[c], which must hold `length`
// bytes. False when there are too few repairs (or a singular choice, which
// cannot happen for distinct rows and columns).
struct Repair {
  int row = 0;
  const uint8_t* payload = nullptr;
};
[[nodiscard]] bool rebuild(std::span<const uint8_t* const> fragments, std::span<const Repair> repairs,
                           std::span<uint8_t* const> missingOut, int length);

}  // namespace ReedSolomon

}  // namespace halvern::media_transport
