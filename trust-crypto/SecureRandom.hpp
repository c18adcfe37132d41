#pragma once

#include <cstddef>

#include "base/Bytes.hpp"

namespace halvern::trust_crypto {

// `count` bytes from the system's cryptographic random source. The process
// ends (std::abort) when the source fails: no caller may go on with bytes
// that are not random.
[[nodiscard]] base::Bytes secureRandomBytes(size_t count);

}  // namespace halvern::trust_crypto
