/*
 * Appends values to one growing buffer, most significant byte first, the order in which ByteReader
 * takes them back.
 */
#include "viewer-protocol/ByteWriter.hpp"

#include <bit>

namespace halvern::viewer_protocol {

ByteWriter::ByteWriter(int64_t capacity) {
  if (capacity > 0) bytes_.reserve(static_cast<size_t>(capacity));
}

void ByteWriter::u16(uint16_t value) {
  bytes_.push_back(static_cast<uint8_t>(value >> 8));
  bytes_.push_back(static_cast<uint8_t>(value));
}

void ByteWriter::u32(uint32_t value) {
  bytes_.push_back(static_cast<uint8_t>(value >> 24));
  bytes_.push_back(static_cast<uint8_t>(value >> 16));
  bytes_.push_back(static_cast<uint8_t>(value >> 8));
  bytes_.push_back(static_cast<uint8_t>(value));
}

void ByteWriter::u64(uint64_t value) {
  u32(static_cast<uint32_t>(value >> 32));
  u32(static_cast<uint32_t>(value));
}

// Writes the bit pattern, not a converted number: 1.0f becomes 3F 80 00 00.
void ByteWriter::f32(float value) { u32(std::bit_cast<uint32_t>(value)); }

WireResult<void> ByteWriter::bytes16(base::ByteView bytes) {
  // Checked before anything is appended, since the cast below would wrap: 65,536 bytes would be
  // announced as length 0.
  if (bytes.size() > 0xFFFF) return std::unexpected(WireError::tooLarge(static_cast<int64_t>(bytes.size())));
  u16(static_cast<uint16_t>(bytes.size()));
  raw(bytes);
  return {};
}

}  // namespace halvern::viewer_protocol
