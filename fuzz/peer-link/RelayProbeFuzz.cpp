// The relay's UDP probe, both as the relay reads requests and as an
// endpoint reads answers. What decodes encodes back to the same datagram
// (an answer carrying a mapped IPv4 address comes back as plain IPv4).
#include <cstddef>
#include <cstdint>

#include "peer-link/detail/RelayProbe.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvern::peer_link::detail;
  const halvern::base::ByteView datagram(data, size);
  if (auto id = RelayProbe::decodeRequest(datagram)) {
    const auto again = RelayProbe::encodeRequest(*id);
    if (again.size() != size || !std::equal(again.begin(), again.end(), data)) __builtin_trap();
  }
  RelayProbe::Id id{};
  if (size >= 5 + RelayProbe::kIdSize) {
    std::copy_n(data + 5, RelayProbe::kIdSize, id.begin());
  }
  if (auto seen = RelayProbe::decodeResponse(datagram, id)) {
    const auto again = RelayProbe::encodeResponse(id, *seen);
    auto back = RelayProbe::decodeResponse(again, id);
    if (!back) __builtin_trap();
    const auto address = seen->address();
    const bool mapped = address.is_v6() && address.to_v6().is_v4_mapped();
    if (!mapped && (again.size() != size || !std::equal(again.begin(), again.end(), data))) __builtin_trap();
    if (back->port() != seen->port()) __builtin_trap();
  }
  return 0;
}
