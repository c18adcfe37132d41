// Decodes trust lists in both forms; an accepted list must encode back to the
// same bytes and decode again to an equal list.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "trust-crypto/TrustList.hpp"

using halvern::trust_crypto::TrustList;
using halvern::base::ByteView;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView input(data, size);
  if (auto list = TrustList::decode(input)) {
    if (list->encoded() != halvern::base::Bytes(input.begin(), input.end())) __builtin_trap();
    auto again = TrustList::decodeWire(list->wire());
    if (!again || !(*again == *list)) __builtin_trap();
    (void)list->verify(list->hostID());
  }
  (void)TrustList::decodeWire(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
