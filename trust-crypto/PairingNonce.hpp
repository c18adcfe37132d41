#pragma once

#include <cstddef>

#include "base/Bytes.hpp"

namespace halvern::trust_crypto {

// The fresh nonces both sides of a pairing contribute.
struct PairingNonce {
  static constexpr size_t size = 32;
  // 32 bytes from the system's cryptographic random source.
  [[nodiscard]] static base::Bytes random();
};

}  // namespace halvern::trust_crypto
