// Decodes trust statements in both forms; an accepted statement must encode
// back to the same bytes and keep its id.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "trust-crypto/TrustStatement.hpp"

using halvern::trust_crypto::TrustStatement;
using halvern::base::ByteView;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView input(data, size);
  if (auto statement = TrustStatement::decode(input)) {
    if (statement->encoded() != halvern::base::Bytes(input.begin(), input.end())) __builtin_trap();
    auto again = TrustStatement::decodeWire(statement->wire());
    if (!again || again->id() != statement->id()) __builtin_trap();
    (void)statement->hasValidSignature();
  }
  (void)TrustStatement::decodeWire(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
