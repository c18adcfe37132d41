// The preferences file reader on one file's bytes: the sealed form under a
// fixed key and the plain JSON form. No crash, and what decodes round-trips.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "agent/account/FilePreferencesStore.hpp"

using namespace halvern::agent::account;

namespace {

void roundTrips(HostPreferences p) {
  p.droppedLocalPause = false;  // never written
  auto back = HostPreferences::decode(p.encode());
  if (!back || !(*back == p)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const halvern::base::ByteView file(data, size);
  static const halvern::base::Bytes key(32, 0x42);
  if (auto sealed = FilePreferencesStore::openSealed(file, key)) roundTrips(*sealed);
  if (auto plain = HostPreferences::decode(file)) {
    if (plain->accessSwitchesReset) std::abort();
    HostPreferences closed = *plain;
    closed.resetAccessSwitches();
    if (closed.browserAccess || closed.accessRequests || closed.remoteRestart || !closed.askBeforeConnecting) {
      std::abort();
    }
    roundTrips(*plain);
  }
  return 0;
}
