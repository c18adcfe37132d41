// Reads multicast-DNS answers from the network, checking that every address
// it yields is a numeric address text and that none repeats.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "HalvernHost/server/LocalAddresses.hpp"
#include "HalvernHost/server/MdnsMessage.hpp"

using namespace halvern::halvern_host::server;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto found = MdnsMessage::addresses({data, size}, "0a1b2c3d-0000-4000-8000-00000000000a.local");
  for (size_t i = 0; i < found.size(); ++i) {
    if (!canonicalAddress(found[i])) __builtin_trap();
    if (std::count(found.begin(), found.end(), found[i]) != 1) __builtin_trap();
  }
  return 0;
}
