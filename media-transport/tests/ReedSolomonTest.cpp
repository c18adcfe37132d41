/*
 * Checks the GF(256) erasure code from the bottom up: lookup tables, coefficient matrix, matrix
 * inversion, then parity and rebuilding on random fragments. Expected products, coefficients and
 * parities come from scalar reference functions, so the fast code is not judged by its own output.
 * Later tests lean on what the earlier ones establish: rebuilding m lost fragments means solving m
 * equations taken from the coefficient matrix, so a wrong table entry or a singular submatrix
 * would spoil it. The random tests use fixed seeds, so a failing trial comes back on the next run.
 */
#include "media-transport/ReedSolomon.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "media-transport/tests/GaloisReference.hpp"

namespace halvern::media_transport {
namespace {

using testing::cauchyCoefficient;
using testing::gfInverse;
using testing::gfMul;

TEST(ReedSolomonTest, TablesMatchTheScalarField) {
  const auto& t = ReedSolomon::tables();
  EXPECT_EQ(t.exponent[0], 1);
  EXPECT_EQ(t.exponent[1], 2);
  EXPECT_EQ(t.exponent[8], 0x1D);  // 2^8 reduced by 0x11D
  EXPECT_EQ(t.exponent[255], 1);
  // The powers of 2 repeat with period 255. With 512 entries a sum of two logarithms, at most 254
  // + 254 = 508, is a valid index without reducing it first.
  for (int i = 0; i < 512; ++i) EXPECT_EQ(t.exponent[static_cast<size_t>(i)], t.exponent[static_cast<size_t>(i % 255)]);
  // The loop ends at 254 because exponent[255] is 1 again, and the logarithm of 1 is 0, not 255.
  for (int i = 0; i < 255; ++i) EXPECT_EQ(t.logarithm[t.exponent[static_cast<size_t>(i)]], i);
  for (unsigned a = 0; a < 256; ++a) {
    for (unsigned b = 0; b < 256; ++b) {
      const uint8_t product = t.multiplication[a * 256 + b];
      ASSERT_EQ(product, gfMul(static_cast<uint8_t>(a), static_cast<uint8_t>(b))) << a << " * " << b;
      ASSERT_EQ(product, t.multiplication[b * 256 + a]);
    }
  }
  // Zero is left out because it has no inverse. For a = 1 the logarithm is 0, so the lookup reads
  // exponent[255] = 1 and needs the table to reach past 254.
  for (unsigned a = 1; a < 256; ++a) {
    EXPECT_EQ(ReedSolomon::inverse(static_cast<uint8_t>(a)), gfInverse(static_cast<uint8_t>(a)));
    EXPECT_EQ(ReedSolomon::inverse(static_cast<uint8_t>(a)), t.exponent[255 - t.logarithm[a]]);
  }
}

TEST(ReedSolomonTest, CoefficientMatrix) {
  // Row 0 being all ones makes that repair the plain XOR of the group's fragments.
  for (int c = 0; c < ReedSolomon::maxGroup; ++c) EXPECT_EQ(ReedSolomon::coefficient(0, c), 1) << c;
  for (int r = 0; r < ReedSolomon::maxRepairs; ++r) {
    for (int c = 0; c < ReedSolomon::maxGroup; ++c) {
      ASSERT_EQ(ReedSolomon::coefficient(r, c), cauchyCoefficient(r, c)) << r << "," << c;
      // A zero coefficient would leave fragment c out of repair r, and that repair could not help
      // to restore it.
      ASSERT_NE(ReedSolomon::coefficient(r, c), 0);
    }
  }
}

TEST(ReedSolomonTest, Inversion) {
  struct Case {
    const char* name;
    std::vector<uint8_t> matrix;
    bool invertible;
  };
  // Matrices are stored row by row. {0, 1, 1, 0} has a zero in the first pivot place, so
  // elimination must swap rows before it can divide; {1, 0, 2, 0} has nothing but zeros in its
  // second column, so no swap helps. The empty matrix counts as invertible.
  const std::vector<Case> cases = {
      {"empty", {}, true},
      {"1x1", {0x53}, true},
      {"identity 3", {1, 0, 0, 0, 1, 0, 0, 0, 1}, true},
      {"needs a row swap", {0, 1, 1, 0}, true},
      {"zero column", {1, 0, 2, 0}, false},
      {"equal rows", {3, 7, 3, 7}, false},
      {"1x1 zero", {0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The side follows from the element count, 9 giving 3 and 0 giving 0; rounding keeps a root
    // slightly below a whole number from being cut down.
    const int n = static_cast<int>(std::lround(std::sqrt(c.matrix.size())));
    // invert gets a writable copy, so the product below can still use the original matrix whatever
    // happens to a.
    std::vector<uint8_t> a = c.matrix, inv(c.matrix.size());
    ASSERT_EQ(ReedSolomon::invert(a.data(), inv.data(), n), c.invertible);
    if (!c.invertible) continue;
    // original * inverse = identity, with the scalar field.
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        uint8_t sum = 0;
        // Addition in this field is XOR, so the dot product of a row and a column is summed with
        // ^=.
        for (int k = 0; k < n; ++k) sum ^= gfMul(c.matrix[static_cast<size_t>(i * n + k)], inv[static_cast<size_t>(k * n + j)]);
        EXPECT_EQ(sum, i == j ? 1 : 0);
      }
    }
  }
  std::vector<uint8_t> one{0x53}, out(1);
  ASSERT_TRUE(ReedSolomon::invert(one.data(), out.data(), 1));
  const auto& t = ReedSolomon::tables();
  EXPECT_EQ(out[0], t.exponent[255 - t.logarithm[0x53]]);
}

// Any m lost fragments can be restored from any m repairs only if each square submatrix of the
// coefficients is invertible. There are far too many to try them all, so 2000 random ones stand
// for the rest.
TEST(ReedSolomonTest, EverySampledSquareSubmatrixIsInvertible) {
  std::mt19937 rng(7);
  std::vector<int> rows(ReedSolomon::maxRepairs), columns(ReedSolomon::maxGroup);
  std::iota(rows.begin(), rows.end(), 0);
  std::iota(columns.begin(), columns.end(), 0);
  for (int trial = 0; trial < 2000; ++trial) {
    const int m = 1 + static_cast<int>(rng() % ReedSolomon::maxRepairs);
    // The first m entries of a shuffled list are distinct, so no row or column is picked twice,
    // which would make the matrix singular by itself.
    std::shuffle(rows.begin(), rows.end(), rng);
    std::shuffle(columns.begin(), columns.end(), rng);
    std::vector<uint8_t> a(static_cast<size_t>(m * m)), inv(a.size());
    for (int i = 0; i < m; ++i) {
      for (int j = 0; j < m; ++j) a[static_cast<size_t>(i * m + j)] = ReedSolomon::coefficient(rows[static_cast<size_t>(i)], columns[static_cast<size_t>(j)]);
    }
    ASSERT_TRUE(ReedSolomon::invert(a.data(), inv.data(), m)) << "trial " << trial << " m " << m;
  }
}

// Returns k fragments of equal length, drawn from the caller's generator. Since that generator
// moves on, changing the number of draws here changes the later trials too.
std::vector<std::vector<uint8_t>> randomData(std::mt19937& rng, int k, size_t length) {
  std::vector<std::vector<uint8_t>> data(static_cast<size_t>(k), std::vector<uint8_t>(length));
  for (auto& d : data) {
    for (auto& b : d) b = static_cast<uint8_t>(rng());
  }
  return data;
}

TEST(ReedSolomonTest, ParityEqualsTheScalarReference) {
  std::mt19937 rng(11);
  // Lengths around the kernels' vector widths and a full fragment.
  const size_t lengths[] = {1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 1182};
  for (int trial = 0; trial < 120; ++trial) {
    // The first four trials pin the group sizes at both ends of the range, which random picks
    // could miss.
    const int k = trial < 4 ? std::array{1, 2, 223, 224}[static_cast<size_t>(trial)]
                            : 1 + static_cast<int>(rng() % ReedSolomon::maxGroup);
    const size_t length = lengths[rng() % std::size(lengths)];
    const int r = 1 + static_cast<int>(rng() % ReedSolomon::maxRepairs);
    std::vector<int> rows(ReedSolomon::maxRepairs);
    std::iota(rows.begin(), rows.end(), 0);
    std::shuffle(rows.begin(), rows.end(), rng);
    rows.resize(static_cast<size_t>(r));
    const auto data = randomData(rng, k, length);
    std::vector<const uint8_t*> in;
    for (const auto& d : data) in.push_back(d.data());
    // The outputs start as 0xEE rather than zero, so an encoder that XORs into old contents
    // instead of replacing them gives a wrong parity.
    std::vector<std::vector<uint8_t>> out(static_cast<size_t>(r), std::vector<uint8_t>(length, 0xEE));
    std::vector<uint8_t*> outs;
    for (auto& o : out) outs.push_back(o.data());
    ReedSolomon::encode(in, rows, outs, static_cast<int>(length));
    // Output i belongs to the row number in rows[i], not to row i, because the rows were shuffled.
    for (int i = 0; i < r; ++i) {
      ASSERT_EQ(out[static_cast<size_t>(i)], testing::referenceRepair(data, rows[static_cast<size_t>(i)], length))
          << "k " << k << " row " << rows[static_cast<size_t>(i)] << " length " << length;
    }
  }
}

TEST(ReedSolomonTest, RebuildsSampledErasurePatterns) {
  std::mt19937 rng(13);
  struct Shape {
    int k;
    int maxMissing;
  };
  // Groups up to the code's limits; up to 32 missing fragments.
  const Shape shapes[] = {{1, 1}, {2, 2}, {3, 3}, {8, 8}, {32, 32}, {100, 32}, {224, 32}};
  for (const Shape& shape : shapes) {
    for (int trial = 0; trial < 40; ++trial) {
      const size_t length = 1 + rng() % 300;
      // m is between 1 and maxMissing, which never exceeds k, so the m columns picked below all
      // exist.
      const int m = 1 + static_cast<int>(rng() % static_cast<unsigned>(shape.maxMissing));
      const auto data = randomData(rng, shape.k, length);
      std::vector<int> columns(static_cast<size_t>(shape.k)), rows(ReedSolomon::maxRepairs);
      std::iota(columns.begin(), columns.end(), 0);
      std::iota(rows.begin(), rows.end(), 0);
      std::shuffle(columns.begin(), columns.end(), rng);
      std::shuffle(rows.begin(), rows.end(), rng);
      columns.resize(static_cast<size_t>(m));
      rows.resize(static_cast<size_t>(m));

      std::vector<std::vector<uint8_t>> repairPayloads;
      std::vector<ReedSolomon::Repair> repairs;
      // The repairs come from the reference and not from encode, so an error shared by encode and
      // rebuild cannot cancel out.
      for (int row : rows) repairPayloads.push_back(testing::referenceRepair(data, row, length));
      for (size_t i = 0; i < rows.size(); ++i) repairs.push_back({rows[i], repairPayloads[i].data()});

      std::vector<const uint8_t*> fragments;
      for (const auto& d : data) fragments.push_back(d.data());
      std::vector<std::vector<uint8_t>> rebuilt(static_cast<size_t>(shape.k));
      std::vector<uint8_t*> outs(static_cast<size_t>(shape.k), nullptr);
      for (int c : columns) {
        // A null fragment marks a hole, and outs has a buffer at just those positions; the two
        // lists must agree.
        fragments[static_cast<size_t>(c)] = nullptr;
        rebuilt[static_cast<size_t>(c)].assign(length, 0);
        outs[static_cast<size_t>(c)] = rebuilt[static_cast<size_t>(c)].data();
      }
      ASSERT_TRUE(ReedSolomon::rebuild(fragments, repairs, outs, static_cast<int>(length)));
      for (int c : columns) {
        ASSERT_EQ(rebuilt[static_cast<size_t>(c)], data[static_cast<size_t>(c)]) << "k " << shape.k << " m " << m;
      }
      // One repair too few cannot rebuild.
      if (m >= 1) {
        // With m holes and m - 1 repairs there are fewer equations than unknowns. For m = 1 the
        // repair list is empty. The rebuilt data was compared before this call, so what it does to
        // the buffers does not matter.
        EXPECT_FALSE(ReedSolomon::rebuild(fragments, std::span(repairs).first(repairs.size() - 1), outs,
                                          static_cast<int>(length)));
      }
    }
  }
}

}  // namespace
}  // namespace halvern::media_transport
