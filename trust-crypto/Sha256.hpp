#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

#include "base/Bytes.hpp"

namespace halvern::trust_crypto {

using base::Bytes;
using base::ByteView;

using Sha256Digest = std::array<uint8_t, 32>;

// SHA-256 of the bytes.
[[nodiscard]] Sha256Digest sha256(ByteView bytes);
// SHA-256 of the chunks joined in order, without copying them together.
[[nodiscard]] Sha256Digest sha256(std::initializer_list<ByteView> chunks);

[[nodiscard]] inline Bytes toBytes(const Sha256Digest& digest) { return {digest.begin(), digest.end()}; }

}  // namespace halvern::trust_crypto
