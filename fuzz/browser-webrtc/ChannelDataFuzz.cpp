// ChannelData parsing and writing on arbitrary datagrams.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "browser-webrtc/src/stun/ChannelData.hpp"

using namespace halvern::browser_webrtc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> datagram(data, size);
  const auto parsed = stun::ChannelData::parse(datagram);
  if (!parsed) return 0;
  // The payload must point into the input itself, so its end may not pass the datagram's.
  if (parsed->payload.data() + parsed->payload.size() > data + size) __builtin_trap();
  // Writing it back gives the same leading bytes.
  static std::array<uint8_t, 65'540> out;
  const auto length = stun::ChannelData::write(parsed->number, parsed->payload, out);
  // The length is the 4-byte header plus the payload, without padding: 5 payload bytes give 9, not
  // 12. This also bounds the comparison below.
  if (!length || *length != parsed->payload.size() + 4) __builtin_trap();
  if (std::memcmp(out.data(), data, *length) != 0) __builtin_trap();
  return 0;
}
