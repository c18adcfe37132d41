// Decodes trusted-device store documents; an accepted store must encode and
// decode again to an equal store, and its entries must be listable or fail
// cleanly.
#include <cstddef>
#include <cstdint>

#include "admission/TrustedDeviceStore.hpp"

using halvern::admission::TrustedDeviceStore;
using halvern::base::ByteView;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto store = TrustedDeviceStore::decode(ByteView(data, size));
  if (!store) return 0;
  auto bytes = store->encoded();
  if (!bytes) __builtin_trap();
  auto again = TrustedDeviceStore::decode(*bytes);
  if (!again || !(*again == *store)) __builtin_trap();
  (void)store->listEntries();
  return 0;
}
