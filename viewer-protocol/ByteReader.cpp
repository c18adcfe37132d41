/*
 * Turns big-endian bytes into numbers, byte runs and text by moving one offset over a borrowed
 * view. The u8, u16 and u32 reads check the length themselves; wider, signed, floating and
 * length-prefixed reads build on them and hand their errors up. Views share the caller's memory,
 * while take and rest return copies.
 */
#include "viewer-protocol/ByteReader.hpp"

#include <bit>

namespace halvern::viewer_protocol {

WireResult<uint8_t> ByteReader::u8() {
  if (remaining() < 1) return std::unexpected(WireError::truncated());
  return bytes_[offset_++];
}

WireResult<uint16_t> ByteReader::u16() {
  if (remaining() < 2) return std::unexpected(WireError::truncated());
  // Bytes promote to int before the shift, so no bits are lost: 0x12, 0x34 gives 0x1234.
  const uint16_t v = static_cast<uint16_t>((bytes_[offset_] << 8) | bytes_[offset_ + 1]);
  offset_ += 2;
  return v;
}

WireResult<uint32_t> ByteReader::u32() {
  if (remaining() < 4) return std::unexpected(WireError::truncated());
  // Each byte is widened to uint32_t first; as a plain int, a byte of 0x80 or more shifted by 24
  // would reach the sign bit.
  const uint32_t v = (uint32_t{bytes_[offset_]} << 24) | (uint32_t{bytes_[offset_ + 1]} << 16) |
                     (uint32_t{bytes_[offset_ + 2]} << 8) | uint32_t{bytes_[offset_ + 3]};
  offset_ += 4;
  return v;
}

WireResult<uint64_t> ByteReader::u64() {
  auto high = u32();
  if (!high) return std::unexpected(high.error());
  auto low = u32();
  if (!low) return std::unexpected(low.error());
  return (uint64_t{*high} << 32) | *low;
}

WireResult<int32_t> ByteReader::i32() {
  auto v = u32();
  if (!v) return std::unexpected(v.error());
  return static_cast<int32_t>(*v);
}

WireResult<float> ByteReader::f32() {
  auto v = u32();
  if (!v) return std::unexpected(v.error());
  return std::bit_cast<float>(*v);
}

WireResult<bool> ByteReader::boolean() {
  auto v = u8();
  if (!v) return std::unexpected(v.error());
  if (*v > 1) return std::unexpected(WireError::invalidValue("bool " + std::to_string(*v)));
  return *v == 1;
}

WireResult<base::ByteView> ByteReader::view(int64_t n) {
  // The sign is tested before the cast to size_t, which would turn -1 into a huge count.
  if (n < 0 || n > remaining()) return std::unexpected(WireError::truncated());
  base::ByteView out = bytes_.subspan(offset_, static_cast<size_t>(n));
  offset_ += static_cast<size_t>(n);
  return out;
}

WireResult<base::Bytes> ByteReader::take(int64_t n) {
  auto v = view(n);
  if (!v) return std::unexpected(v.error());
  return base::Bytes(v->begin(), v->end());
}

base::ByteView ByteReader::restView() {
  base::ByteView out = bytes_.subspan(std::min(offset_, bytes_.size()));
  offset_ = bytes_.size();
  return out;
}

base::Bytes ByteReader::rest() {
  base::ByteView v = restView();
  return base::Bytes(v.begin(), v.end());
}

WireResult<base::Bytes> ByteReader::bytes16() {
  auto n = u16();
  if (!n) return std::unexpected(n.error());
  // The two length bytes stay consumed when this fails: a length of 5 with 3 bytes left gives
  // truncated, with the offset 2 further on.
  return take(*n);
}

WireResult<std::string> ByteReader::string16() {
  auto b = bytes16();
  if (!b) return std::unexpected(b.error());
  if (!base::isValidUtf8(*b)) return std::unexpected(WireError::invalidValue("utf8"));
  return std::string(b->begin(), b->end());
}

}  // namespace halvern::viewer_protocol
