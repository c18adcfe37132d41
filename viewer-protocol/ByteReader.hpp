#pragma once

#include <cstdint>
#include <string>

#include "base/Bytes.hpp"
#include "viewer-protocol/WireError.hpp"

namespace halvern::viewer_protocol {

// Cursor-based big-endian reader over borrowed bytes (the caller keeps them
// alive). Every read checks the remaining length before it consumes
// anything, so a failed single-field read consumes nothing; a composite
// read keeps what its successful steps consumed.
class ByteReader {
 public:
  explicit ByteReader(base::ByteView bytes) : bytes_(bytes) {}

  [[nodiscard]] int64_t offset() const { return static_cast<int64_t>(offset_); }
  [[nodiscard]] int64_t remaining() const { return static_cast<int64_t>(bytes_.size() - offset_); }
  [[nodiscard]] bool isAtEnd() const { return offset_ >= bytes_.size(); }

  [[nodiscard]] WireResult<uint8_t> u8();
  [[nodiscard]] WireResult<uint16_t> u16();
  [[nodiscard]] WireResult<uint32_t> u32();
  // The high half, then the low half; a short second half leaves the reader 4 bytes on.
  [[nodiscard]] WireResult<uint64_t> u64();
  [[nodiscard]] WireResult<int32_t> i32();
  [[nodiscard]] WireResult<float> f32();
  // 0 or 1; any other byte fails with invalidValue "bool <value>" (consumed).
  [[nodiscard]] WireResult<bool> boolean();
  // The next n bytes; a negative n or more than remain fails with truncated.
  [[nodiscard]] WireResult<base::Bytes> take(int64_t n);
  // As take, without copying: the view borrows the reader's bytes.
  [[nodiscard]] WireResult<base::ByteView> view(int64_t n);
  // Every unread byte; the reader is then at its end.
  [[nodiscard]] base::Bytes rest();
  [[nodiscard]] base::ByteView restView();
  // A u16 length, then that many bytes.
  [[nodiscard]] WireResult<base::Bytes> bytes16();
  // bytes16 as UTF-8 text; malformed UTF-8 fails with invalidValue "utf8".
  [[nodiscard]] WireResult<std::string> string16();

 private:
  base::ByteView bytes_;
  size_t offset_ = 0;
};

}  // namespace halvern::viewer_protocol
