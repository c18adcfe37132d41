// Parses key-list replies and folds each accepted list into a pinned
// keyring and the certified keys, as the server link does.
#include <cstddef>
#include <cstdint>

#include "HalvernHost/server/CertifiedTicketKeys.hpp"
#include "HalvernHost/server/TicketKeyring.hpp"

using namespace halvern::halvern_host::server;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto list = TicketKeyList::parse({data, size});
  if (!list) return 0;
  if (list->keys.empty() || list->keys.size() > TicketKeyList::maxKeys) __builtin_trap();
  if (list->revoked.size() > TicketKeyList::maxRevocations) __builtin_trap();
  const int64_t now = 1'800'000'000'000'000;
  if (auto ring = TicketKeyring::trusting(*list)) {
    (void)ring->update(*list, now);
    if (!ring->chainIsIntact()) __builtin_trap();
    (void)ring->sealedBytes();
    auto back = TicketKeyring::fromJson(ring->toJson());
    if (!back || !(*back == *ring)) __builtin_trap();
  }
  CertifiedTicketKeys certified;
  certified.update(*list, TicketRoots::none());
  if (!certified.certificates.empty() || !certified.revoked.empty()) __builtin_trap();
  return 0;
}
