// The strict decoder accepts only canonical text: whatever it accepts must
// encode back to exactly the input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "trust-crypto/Base64URL.hpp"
#include "trust-crypto/Hex.hpp"

using halvern::trust_crypto::Base64URL;
using halvern::trust_crypto::Hex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto bytes = Base64URL::decode(text); bytes && Base64URL::encode(*bytes) != text) __builtin_trap();
  if (auto bytes = Hex::decode(text); bytes && Hex::decode(Hex::encode(*bytes)) != bytes) __builtin_trap();
  return 0;
}
