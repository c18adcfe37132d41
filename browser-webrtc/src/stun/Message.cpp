/*
 * Validates a STUN datagram and reads its attributes, integrity code and fingerprint in place.
 * parse checks the header first, and the other methods rely on that when they read fixed offsets.
 * Attribute values are views into the datagram, so its bytes must outlive them.
 */
#include "browser-webrtc/src/stun/Message.hpp"

#include <algorithm>

#include "browser-webrtc/src/stun/Crc32.hpp"
#include "browser-webrtc/src/stun/Integrity.hpp"

namespace halvern::browser_webrtc::stun {
namespace {

uint16_t get16(const uint8_t* at) { return static_cast<uint16_t>((at[0] << 8) | at[1]); }
uint32_t get32(const uint8_t* at) {
  return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | uint32_t{at[3]};
}

}  // namespace

std::expected<Message, StunError> Message::parse(std::span<const uint8_t> datagram) {
  if (datagram.size() < kHeaderSize) return std::unexpected(StunError::tooShort);
  // STUN messages start with two zero bits, so ChannelData, which starts at 0x40 or above, is
  // turned away here.
  if (datagram[0] > 0x3F) return std::unexpected(StunError::notStun);
  if (get32(datagram.data() + 4) != kMagicCookie) return std::unexpected(StunError::badCookie);
  const size_t length = get16(datagram.data() + 2);
  // The length field leaves out the header, and padded attributes make it a multiple of 4.
  if (length + kHeaderSize != datagram.size() || length % 4 != 0) return std::unexpected(StunError::badLength);
  return Message(datagram);
}

uint16_t Message::type() const { return get16(bytes_.data()); }

TransactionId Message::transactionId() const {
  TransactionId id{};
  std::copy_n(bytes_.begin() + 8, id.size(), id.begin());
  return id;
}

std::optional<Attribute> Message::attributeAt(size_t offset) const {
  // Comparing what remains, instead of adding to offset, avoids overflow.
  if (offset > bytes_.size() || bytes_.size() - offset < 4) return std::nullopt;
  const uint16_t type = get16(bytes_.data() + offset);
  const size_t length = get16(bytes_.data() + offset + 2);
  if (bytes_.size() - offset - 4 < length) return std::nullopt;
  return Attribute{type, offset, bytes_.subspan(offset + 4, length)};
}

std::optional<Attribute> Message::attr(uint16_t type) const {
  std::optional<Attribute> found;
  // Attributes behind MESSAGE-INTEGRITY are not covered by its code, so a search for other types
  // stops there. FINGERPRINT normally follows it and must still be found.
  const bool afterIntegrityToo = type == attr::kMessageIntegrity || type == attr::kFingerprint;
  forEachAttribute([&](const Attribute& a) {
    if (a.type == type) {
      found = a;
      return false;
    }
    return afterIntegrityToo || a.type != attr::kMessageIntegrity;
  });
  return found;
}

bool Message::verifyIntegrity(std::span<const uint8_t> key) const {
  const auto mi = attr(attr::kMessageIntegrity);
  if (!mi || mi->value.size() != kIntegritySize) return false;
  uint8_t header[kHeaderSize];
  std::copy_n(bytes_.begin(), kHeaderSize, header);
  // The code was computed with a length that ends at MESSAGE-INTEGRITY, so a copy of the header
  // gets that value. With the attribute at offset 60, a 20-byte header and a 24-byte attribute, it
  // is 60 - 20 + 24 = 64, even if FINGERPRINT follows.
  const size_t length = mi->offset - kHeaderSize + kIntegrityAttrSize;
  header[2] = static_cast<uint8_t>(length >> 8);
  header[3] = static_cast<uint8_t>(length);
  const auto mac = hmacSha1(key, header, bytes_.subspan(kHeaderSize, mi->offset - kHeaderSize));
  return equalConstantTime(mac, mi->value);
}

std::optional<Attribute> Message::lastAttribute() const {
  std::optional<Attribute> last;
  forEachAttribute([&](const Attribute& a) { last = a; });
  return last;
}

bool Message::hasFingerprint() const {
  const auto last = lastAttribute();
  return last && last->type == attr::kFingerprint;
}

bool Message::verifyFingerprint() const {
  const auto last = lastAttribute();
  if (!last || last->type != attr::kFingerprint || last->value.size() != 4) return false;
  // It must also end the message exactly: nothing may hide behind it.
  if (nextOffset(*last) != bytes_.size()) return false;
  // The checksum covers the bytes before the attribute. The header's length already counts
  // FINGERPRINT, so it needs no change here.
  const uint32_t expected = crc32(bytes_.first(last->offset)) ^ kFingerprintXor;
  return get32(last->value.data()) == expected;
}

std::optional<uint32_t> readU32(std::span<const uint8_t> value) {
  if (value.size() < 4) return std::nullopt;
  return get32(value.data());
}

}  // namespace halvern::browser_webrtc::stun
