#pragma once

#include <cmath>
#include <cstdint>

namespace halvern::media_transport::testing {

// P(more than r of n datagrams lost) at independent loss p, from the
// binomial terms through lgamma (independently of the code under test).
inline double moreThanLost(int64_t n, int64_t r, double p) {
  double kept = 0;
  for (int64_t j = 0; j <= r; ++j) {
    kept += std::exp(std::lgamma(n + 1.0) - std::lgamma(j + 1.0) - std::lgamma(n - j + 1.0) + j * std::log(p) +
                     (n - j) * std::log1p(-p));
  }
  return 1 - kept;
}

}  // namespace halvern::media_transport::testing
