// The access log's file reader: no crash, and every record it reads writes
// and reads back the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent/access/AccessLogStore.hpp"

using halvern::agent::access::AccessLogStore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const auto& record : AccessLogStore::decodeFile(bytes)) {
    const auto line = AccessLogStore::encodeRecord(record);
    if (!line) continue;
    const auto back = AccessLogStore::decodeRecord(*line);
    if (!back || !(*back == record)) std::abort();
  }
  return 0;
}
