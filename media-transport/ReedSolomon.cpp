/*
 * Computes repair payloads and rebuilds lost fragments by multiplying coefficient matrices with
 * the fragments' bytes in GF(2^8). The coefficients come from lookup tables built on first use.
 * encode applies the requested matrix rows directly, while rebuild inverts the part that belongs
 * to the missing columns and folds everything into one matrix for a single pass. ISA-L does the
 * bulk work from expanded tables in thread-local buffers, so threads share only the finished
 * lookup tables.
 */
#include "media-transport/ReedSolomon.hpp"

#include <isa-l/erasure_code.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace halvern::media_transport::ReedSolomon {
namespace {

std::unique_ptr<Tables> buildTables() {
  auto t = std::make_unique<Tables>();
  unsigned x = 1;
  for (int i = 0; i < 255; ++i) {
    t->exponent[static_cast<size_t>(i)] = static_cast<uint8_t>(x);
    t->logarithm[x] = static_cast<uint8_t>(i);
    x <<= 1;
    // Reduces back to eight bits: 128 doubles to 256, which becomes 0x1D.
    if (x > 255) x ^= 0x11D;
  }
  // Two logarithms add up to at most 508, so the second copy lets products be looked up without a
  // modulo.
  for (int i = 255; i < 512; ++i) t->exponent[static_cast<size_t>(i)] = t->exponent[static_cast<size_t>(i - 255)];
  t->logarithm[0] = 0;
  for (unsigned a = 0; a < 256; ++a) {
    for (unsigned b = 0; b < 256; ++b) {
      t->multiplication[a * 256 + b] =
          (a == 0 || b == 0) ? 0 : t->exponent[size_t{t->logarithm[a]} + t->logarithm[b]];
    }
  }
  const auto div = [&](unsigned a, unsigned b) -> uint8_t {
    if (a == 0) return 0;
    // Adding 255 keeps the difference of logarithms from going below zero before the reduction.
    return t->exponent[(size_t{t->logarithm[a]} + 255 - t->logarithm[b]) % 255];
  };
  for (unsigned row = 0; row < maxRepairs; ++row) {
    for (unsigned column = 0; column < maxGroup; ++column) {
      // Columns stay below 0xE0 and row | 0xE0 lies in 0xE0 to 0xFF, so the divisor is never zero.
      // For row 0 both operands are equal, which gives the all-ones row.
      t->coefficient[row * maxGroup + column] = div(column ^ 0xE0, (row | 0xE0) ^ column);
    }
  }
  return t;
}

// ISA-L's expanded multiplication tables for a rows x k coefficient matrix.
void encodeWithMatrix(int k, int rows, const uint8_t* matrix, std::span<const uint8_t* const> data,
                      std::span<uint8_t* const> out, int length) {
  if (rows == 0 || length <= 0) return;
  if (k == 0) {
    for (int i = 0; i < rows; ++i) std::memset(out[static_cast<size_t>(i)], 0, static_cast<size_t>(length));
    return;
  }
  thread_local std::vector<uint8_t> gftbls;
  gftbls.resize(static_cast<size_t>(32) * static_cast<size_t>(k) * static_cast<size_t>(rows));
  // ISA-L takes non-const pointers but only reads the inputs and the matrix.
  ec_init_tables(k, rows, const_cast<uint8_t*>(matrix), gftbls.data());
  ec_encode_data(length, k, rows, gftbls.data(), const_cast<uint8_t**>(data.data()),
                 const_cast<uint8_t**>(out.data()));
}

}  // namespace

const Tables& tables() {
  static const std::unique_ptr<Tables> instance = buildTables();
  return *instance;
}

uint8_t coefficient(int row, int column) {
  return tables().coefficient[static_cast<size_t>(row) * maxGroup + static_cast<size_t>(column)];
}

uint8_t inverse(uint8_t a) {
  const Tables& t = tables();
  // For a = 1 the index is 255, which the doubled table maps back to 1.
  return t.exponent[static_cast<size_t>(255 - t.logarithm[a])];
}

bool invert(uint8_t* a, uint8_t* b, int size) {
  if (size <= 0) return true;
  const auto n = static_cast<size_t>(size);
  std::memset(b, 0, n * n);
  // b starts as the identity and receives every row operation done on a, so it holds the inverse
  // once a has become the identity.
  for (size_t i = 0; i < n; ++i) b[i * n + i] = 1;
  const Tables& t = tables();
  for (size_t j = 0; j < n; ++j) {
    size_t r = j;
    while (r < n && a[r * n + j] == 0) ++r;
    // No non-zero pivot is left in this column, so the matrix is singular; both buffers are left
    // half changed.
    if (r == n) return false;
    if (r != j) {
      std::swap_ranges(a + r * n, a + r * n + n, a + j * n);
      std::swap_ranges(b + r * n, b + r * n + n, b + j * n);
    }
    const uint8_t* scale = &t.multiplication[size_t{inverse(a[j * n + j])} * 256];
    for (size_t c = 0; c < n; ++c) {
      a[j * n + c] = scale[a[j * n + c]];
      b[j * n + c] = scale[b[j * n + c]];
    }
    for (size_t m = 0; m < n; ++m) {
      // Copied before the loop, which clears this very element while the factor is still needed.
      // Subtraction is XOR in this field.
      const uint8_t f = a[m * n + j];
      if (m == j || f == 0) continue;
      const uint8_t* by = &t.multiplication[size_t{f} * 256];
      for (size_t c = 0; c < n; ++c) {
        a[m * n + c] ^= by[a[j * n + c]];
        b[m * n + c] ^= by[b[j * n + c]];
      }
    }
  }
  return true;
}

void encode(std::span<const uint8_t* const> data, std::span<const int> rows, std::span<uint8_t* const> out,
            int length) {
  const int k = static_cast<int>(data.size());
  const int r = static_cast<int>(rows.size());
  if (r == 0 || length <= 0) return;
  if (k == 0) {
    for (int i = 0; i < r; ++i) std::memset(out[static_cast<size_t>(i)], 0, static_cast<size_t>(length));
    return;
  }
  // Consecutive groups of a frame share their shape: keep ISA-L's expanded
  // tables for the last (k, rows) seen on this thread.
  thread_local int cachedK = -1;
  thread_local std::vector<int> cachedRows;
  thread_local std::vector<uint8_t> gftbls;
  // Coefficients depend only on row and column, so k and the row list fully identify the expanded
  // tables. The initial cachedK of -1 forces a build on first use.
  if (cachedK != k || !std::equal(rows.begin(), rows.end(), cachedRows.begin(), cachedRows.end())) {
    uint8_t matrix[maxRepairs * maxGroup];
    for (int i = 0; i < r; ++i) {
      // Rows are packed k apart, as ISA-L expects, not maxGroup apart as in the shared table. The
      // fixed buffer is why rows and columns must keep within their limits.
      for (int c = 0; c < k; ++c) matrix[i * k + c] = coefficient(rows[static_cast<size_t>(i)], c);
    }
    gftbls.resize(static_cast<size_t>(32) * static_cast<size_t>(k) * static_cast<size_t>(r));
    ec_init_tables(k, r, matrix, gftbls.data());
    cachedK = k;
    cachedRows.assign(rows.begin(), rows.end());
  }
  ec_encode_data(length, k, r, gftbls.data(), const_cast<uint8_t**>(data.data()), const_cast<uint8_t**>(out.data()));
}

// Solves for the m missing columns with the first m repairs. With one fragment missing and repair
// row 0, every factor is 1 and the result is the XOR of the repair and the present fragments.
bool rebuild(std::span<const uint8_t* const> fragments, std::span<const Repair> repairs,
             std::span<uint8_t* const> missingOut, int length) {
  const int k = static_cast<int>(fragments.size());
  std::vector<int> missing, present;
  for (int c = 0; c < k; ++c) (fragments[static_cast<size_t>(c)] ? present : missing).push_back(c);
  const auto m = missing.size();
  if (m == 0) return true;
  if (repairs.size() < m || k > maxGroup) return false;

  // A[a][b] = coefficient of the a-th repair's row at the b-th missing column.
  std::vector<uint8_t> a(m * m), inv(m * m);
  for (size_t i = 0; i < m; ++i) {
    for (size_t j = 0; j < m; ++j) a[i * m + j] = coefficient(repairs[i].row, missing[j]);
  }
  // Two repairs with the same row make equal matrix rows and end here, before any output is
  // written.
  if (!invert(a.data(), inv.data(), static_cast<int>(m))) return false;

  // missing[b] = sum_a inv[b][a] * (repair_a + sum_present coef[row_a][c] * d_c), folded into
  // one matrix over the inputs (the m repairs, then the present fragments).
  const size_t inputs = m + present.size();
  std::vector<uint8_t> decode(m * inputs);
  std::vector<const uint8_t*> sources(inputs);
  // The order of sources must match the columns of decode: repairs first, then present fragments.
  for (size_t i = 0; i < m; ++i) sources[i] = repairs[i].payload;
  for (size_t p = 0; p < present.size(); ++p) sources[m + p] = fragments[static_cast<size_t>(present[p])];
  for (size_t b = 0; b < m; ++b) {
    for (size_t i = 0; i < m; ++i) decode[b * inputs + i] = inv[b * m + i];
    for (size_t p = 0; p < present.size(); ++p) {
      uint8_t sum = 0;
      // A present fragment is contained in each repair, so its factor gathers its share from all m
      // of them.
      for (size_t i = 0; i < m; ++i) sum ^= multiply(inv[b * m + i], coefficient(repairs[i].row, present[p]));
      decode[b * inputs + m + p] = sum;
    }
  }
  std::vector<uint8_t*> outs(m);
  for (size_t b = 0; b < m; ++b) outs[b] = missingOut[static_cast<size_t>(missing[b])];
  // The matrix depends on which fragments were lost, so it bypasses the tables that encode keeps
  // for its last shape.
  encodeWithMatrix(static_cast<int>(inputs), static_cast<int>(m), decode.data(), sources, outs, length);
  return true;
}

}  // namespace halvern::media_transport::ReedSolomon
