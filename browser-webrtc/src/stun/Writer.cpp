/*
 * Lays a STUN message out front to back in the caller's buffer. The constructor writes the header,
 * the attribute methods go through reserve before they touch the buffer, and position_ marks the
 * end of what is written. A failed reserve clears ok_ for good, so calls can be chained and
 * checked once at finish. Integrity and fingerprint cover the bytes already written, so they come
 * after the attributes they protect.
 */
#include "browser-webrtc/src/stun/Writer.hpp"

#include <algorithm>
#include <cstring>

#include "browser-webrtc/src/stun/Crc32.hpp"
#include "browser-webrtc/src/stun/Integrity.hpp"
#include "browser-webrtc/src/stun/StunConstants.hpp"
#include "browser-webrtc/src/stun/XorAddress.hpp"

namespace halvern::browser_webrtc::stun {
namespace {

void put16(uint8_t* at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v >> 8);
  at[1] = static_cast<uint8_t>(v);
}
void put32(uint8_t* at, uint32_t v) {
  at[0] = static_cast<uint8_t>(v >> 24);
  at[1] = static_cast<uint8_t>(v >> 16);
  at[2] = static_cast<uint8_t>(v >> 8);
  at[3] = static_cast<uint8_t>(v);
}

}  // namespace

Writer::Writer(std::span<uint8_t> buffer, uint16_t type, const TransactionId& id) : buffer_(buffer), id_(id) {
  // ok_ and position_ keep their initial false and 0 here, so later calls write nothing and finish
  // gives nullopt.
  if (buffer_.size() < kHeaderSize) return;
  put16(buffer_.data(), type);
  put16(buffer_.data() + 2, 0);
  put32(buffer_.data() + 4, kMagicCookie);
  std::copy(id.begin(), id.end(), buffer_.begin() + 8);
  position_ = kHeaderSize;
  ok_ = true;
}

bool Writer::reserve(size_t bytes) {
  // Testing ok_ first matters: after a failed constructor position_ is 0, and subtracting
  // kHeaderSize from it would wrap.
  if (!ok_) return false;
  // The message's length field is 16 bits wide.
  if (bytes > buffer_.size() - position_ || position_ - kHeaderSize + bytes > 0xFFFF) ok_ = false;
  return ok_;
}

void Writer::setLength(size_t attributesLength) {
  put16(buffer_.data() + 2, static_cast<uint16_t>(attributesLength));
}

Writer& Writer::attr(uint16_t type, std::span<const uint8_t> value) {
  // Rounds up to a multiple of 4: 5 bytes become 8, and 8 stay 8. The attribute's own length field
  // keeps the unpadded size.
  const size_t padded = (value.size() + 3) & ~size_t{3};
  if (value.size() > 0xFFFF) ok_ = false;
  if (!reserve(4 + padded)) return *this;
  uint8_t* at = buffer_.data() + position_;
  put16(at, type);
  put16(at + 2, static_cast<uint16_t>(value.size()));
  if (!value.empty()) std::memcpy(at + 4, value.data(), value.size());
  std::memset(at + 4 + value.size(), 0, padded - value.size());
  position_ += 4 + padded;
  setLength(position_ - kHeaderSize);
  return *this;
}

Writer& Writer::attrText(uint16_t type, std::string_view value) {
  return attr(type, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(value.data()), value.size()));
}

Writer& Writer::attrU32(uint16_t type, uint32_t value) {
  uint8_t bytes[4];
  put32(bytes, value);
  return attr(type, bytes);
}

Writer& Writer::attrXorAddress(uint16_t type, const base::SocketAddress& address) {
  const auto value = encodeXorAddress(address, id_);
  return attr(type, value.view());
}

Writer& Writer::integrity(std::span<const uint8_t> key) {
  if (!reserve(kIntegrityAttrSize)) return *this;
  // The length must count this attribute before the hash runs, since the header is among the
  // hashed bytes. With 40 bytes written it becomes 44: 20 of attributes plus 24.
  setLength(position_ - kHeaderSize + kIntegrityAttrSize);
  const auto mac = hmacSha1(key, buffer_.first(position_));
  uint8_t* at = buffer_.data() + position_;
  put16(at, attr::kMessageIntegrity);
  put16(at + 2, static_cast<uint16_t>(mac.size()));
  std::memcpy(at + 4, mac.data(), mac.size());
  position_ += kIntegrityAttrSize;
  return *this;
}

Writer& Writer::fingerprint() {
  if (!reserve(kFingerprintAttrSize)) return *this;
  // The checksum covers the header too, so the length is set first, as in integrity.
  setLength(position_ - kHeaderSize + kFingerprintAttrSize);
  const uint32_t value = crc32(buffer_.first(position_)) ^ kFingerprintXor;
  uint8_t* at = buffer_.data() + position_;
  put16(at, attr::kFingerprint);
  put16(at + 2, 4);
  put32(at + 4, value);
  position_ += kFingerprintAttrSize;
  return *this;
}

std::optional<size_t> Writer::finish() const {
  if (!ok_) return std::nullopt;
  return position_;
}

std::optional<size_t> Writer::finishWithIntegrity(std::span<const uint8_t> key) {
  integrity(key);
  return finish();
}

}  // namespace halvern::browser_webrtc::stun
