#pragma once

// DNS names written by hand for the mDNS tests, apart from the code under
// test.

#include <algorithm>
#include <cstddef>
#include <string>

#include "base/Bytes.hpp"

namespace halvern::halvern_host::server::testing {

// `name` as DNS labels, without compression.
inline base::Bytes encodedName(const std::string& name) {
  base::Bytes out;
  size_t start = 0;
  while (start < name.size()) {
    const size_t dot = std::min(name.find('.', start), name.size());
    out.push_back(static_cast<uint8_t>(dot - start));
    out.insert(out.end(), name.begin() + static_cast<ptrdiff_t>(start), name.begin() + static_cast<ptrdiff_t>(dot));
    start = dot + 1;
  }
  out.push_back(0);
  return out;
}

}  // namespace halvern::halvern_host::server::testing
