/*
 * Sorts a received datagram by its first byte and reads the mapped address from a STUN Binding
 * success response. Both functions keep no state, and bindingAnswer checks the header itself
 * instead of relying on classify.
 */
#include "browser-webrtc/src/lib/DatagramIntake.hpp"

#include <algorithm>

#include "browser-webrtc/src/stun/XorAddress.hpp"

namespace halvern::browser_webrtc {

DatagramIntake::Kind DatagramIntake::classify(std::span<const uint8_t> d) {
  if (d.empty()) return Kind::unknown;
  const uint8_t first = d[0];
  if (first <= 3) return Kind::stun;
  if (first >= 20 && first <= 63) return Kind::dtls;
  if (first >= 64 && first <= 79 && d.size() >= 4) return Kind::channelData;
  return Kind::unknown;
}

std::optional<DatagramIntake::BindingAnswer> DatagramIntake::bindingAnswer(std::span<const uint8_t> d) {
  constexpr size_t kHeader = 20;
  constexpr uint16_t kXorMappedAddress = 0x0020;
  if (d.size() < kHeader || d[0] != 0x01 || d[1] != 0x01) return std::nullopt;
  if (d[4] != 0x21 || d[5] != 0x12 || d[6] != 0xA4 || d[7] != 0x42) return std::nullopt;
  const size_t length = (size_t{d[2]} << 8) | d[3];
  if (length <= 3 || kHeader + length > d.size()) return std::nullopt;
  BindingAnswer answer;
  // Copied before the walk because decoding an IPv6 address needs the transaction id.
  std::copy(d.begin() + 8, d.begin() + 20, answer.transaction.begin());
  size_t at = kHeader;
  const size_t end = kHeader + length;
  while (at + 4 <= end) {
    const uint16_t type = static_cast<uint16_t>((d[at] << 8) | d[at + 1]);
    const size_t valueLength = (size_t{d[at + 2]} << 8) | d[at + 3];
    // Keeps the value inside the message, so the subspan below stays in range.
    if (at + 4 + valueLength > end) return std::nullopt;
    if (type == kXorMappedAddress) {
      if (valueLength < 8) return std::nullopt;
      const auto mapped = stun::decodeXorAddress(d.subspan(at + 4, valueLength), answer.transaction);
      if (!mapped) return std::nullopt;
      answer.mapped = *mapped;
      return answer;
    }
    // The length field leaves out the padding to four bytes: a value of 5 takes up 8, so `at`
    // moves on by 12.
    at += 4 + ((valueLength + 3) & ~size_t{3});
  }
  return std::nullopt;
}

}  // namespace halvern::browser_webrtc
