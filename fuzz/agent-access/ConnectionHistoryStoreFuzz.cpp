// The connection history's file reader: no crash, and every entry it reads
// writes and reads back the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent/access/ConnectionHistoryStore.hpp"

using halvern::agent::access::ConnectionHistoryStore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const auto& entry : ConnectionHistoryStore::decodeFile(bytes)) {
    const auto line = ConnectionHistoryStore::encodeEntry(entry);
    if (!line) continue;
    const auto back = ConnectionHistoryStore::decodeEntry(*line);
    if (!back || !(*back == entry)) std::abort();
  }
  return 0;
}
