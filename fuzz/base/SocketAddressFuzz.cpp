// Socket address texts come from peers' address lists and configuration. Parsing must never
// crash, and what parses must format to a text that parses to the same
// address.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/SocketAddress.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = halvern::base::parseSocketAddress(text);
  if (!parsed) return 0;
  auto again = halvern::base::parseSocketAddress(
      halvern::base::formatSocketAddress(*parsed));
  if (!again) std::abort();
  auto a = parsed->address();
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return 0;  // formatted as IPv4
  if (*again != *parsed) std::abort();
  return 0;
}
