#pragma once

#include <cstdint>
#include <string_view>

#include "base/Bytes.hpp"
#include "viewer-protocol/WireError.hpp"

namespace halvern::viewer_protocol {

// Append-only big-endian writer used by every binary format. A value type:
// copying a writer copies what it holds.
class ByteWriter {
 public:
  ByteWriter() = default;
  // Reserves storage for `capacity` bytes; a negative capacity reserves none.
  // The reservation never limits what can be written.
  explicit ByteWriter(int64_t capacity);

  void u8(uint8_t value) { bytes_.push_back(value); }
  void u16(uint16_t value);
  void u32(uint32_t value);
  void u64(uint64_t value);
  void i32(int32_t value) { u32(static_cast<uint32_t>(value)); }
  void f32(float value);
  void boolean(bool value) { u8(value ? 1 : 0); }
  void raw(base::ByteView bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }

  // A u16 length, then the bytes. More than 65,535 bytes fails with tooLarge
  // (the byte count) and writes nothing.
  [[nodiscard]] WireResult<void> bytes16(base::ByteView bytes);
  // The UTF-8 bytes of the text, as bytes16.
  [[nodiscard]] WireResult<void> string16(std::string_view text) { return bytes16(base::asBytes(text)); }

  [[nodiscard]] const base::Bytes& bytes() const& { return bytes_; }
  [[nodiscard]] base::Bytes bytes() && { return std::move(bytes_); }
  [[nodiscard]] size_t size() const { return bytes_.size(); }

 private:
  base::Bytes bytes_;
};

}  // namespace halvern::viewer_protocol
