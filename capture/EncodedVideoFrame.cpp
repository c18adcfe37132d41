/*
 * Converts a video frame to and from one flat binary record: a fixed header, the parameter sets
 * with a 16-bit length before each, then the NAL units up to the end. encodedSize() checks the
 * limits and computes the length, encode() relies on it to write without further bounds checks,
 * and encoded() wraps that for a one-off buffer. decode() reads the fields in the same order, so
 * both sides must change together.
 */
#include "capture/EncodedVideoFrame.hpp"

#include <algorithm>
#include <cstring>

#include "viewer-protocol/ByteReader.hpp"

namespace halvern::capture {

using viewer_protocol::ByteReader;
using base::Bytes;
using base::ByteView;
using viewer_protocol::WireError;
using viewer_protocol::WireResult;

namespace {

// Version, codec, flags and set count take 1 byte each and the timestamp 8, which makes 12.
constexpr size_t kHeaderSize = 12;
constexpr size_t kMaxSetLength = 65535;

// Writes the highest byte first and returns the position after the last: 0x0102 in 2 bytes becomes
// 01 02.
uint8_t* putBE(uint8_t* out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) *out++ = static_cast<uint8_t>(value >> (8 * i));
  return out;
}

}  // namespace

WireResult<size_t> EncodedVideoFrame::encodedSize() const {
  if (parameterSets.size() > maxParameterSets) {
    return std::unexpected(WireError::tooLarge(static_cast<int64_t>(parameterSets.size())));
  }
  size_t size = kHeaderSize + nalUnits.size();
  for (const Bytes& set : parameterSets) {
    if (set.size() > kMaxSetLength) return std::unexpected(WireError::tooLarge(static_cast<int64_t>(set.size())));
    // Two sets of 20 and 5 bytes with 100 bytes of NAL units give 12 + 100 + 22 + 7 = 141.
    size += 2 + set.size();
  }
  return size;
}

WireResult<size_t> EncodedVideoFrame::encode(Bytes& buffer) const {
  // Checked before the buffer is touched, so a failure leaves it as it was.
  const WireResult<size_t> size = encodedSize();
  if (!size) return size;
  if (buffer.size() < *size) {
    // Growing by at least half spares a reused buffer frequent allocations: 1,000 bytes needing
    // 1,100 become 1,500. The old content is not copied, as the record is written from the start.
    const size_t grown = buffer.size() + buffer.size() / 2;
    Bytes replacement(std::max(*size, grown), 0);
    buffer.swap(replacement);
  }
  uint8_t* out = buffer.data();
  *out++ = formatVersion;
  *out++ = codec == VideoCodec::hevc ? 1 : 2;
  *out++ = static_cast<uint8_t>((isKeyframe ? 0x01 : 0) | (chroma444 ? 0x02 : 0));
  out = putBE(out, presentationMicros, 8);
  *out++ = static_cast<uint8_t>(parameterSets.size());
  for (const Bytes& set : parameterSets) {
    out = putBE(out, set.size(), 2);
    if (!set.empty()) std::memcpy(out, set.data(), set.size());
    out += set.size();
  }
  if (!nalUnits.empty()) std::memcpy(out, nalUnits.data(), nalUnits.size());
  // The buffer may be longer than the record, so callers must use this size and ignore the bytes
  // after it.
  return *size;
}

WireResult<Bytes> EncodedVideoFrame::encoded() const {
  Bytes buffer;
  const WireResult<size_t> size = encode(buffer);
  if (!size) return std::unexpected(size.error());
  buffer.resize(*size);
  return buffer;
}

WireResult<EncodedVideoFrame> EncodedVideoFrame::decode(ByteView record) {
  ByteReader reader(record);
  EncodedVideoFrame frame;

  const auto version = reader.u8();
  if (!version) return std::unexpected(version.error());
  if (*version != formatVersion) return std::unexpected(WireError::invalidValue("video frame version"));

  const auto codec = reader.u8();
  if (!codec) return std::unexpected(codec.error());
  if (*codec == 1) {
    frame.codec = VideoCodec::hevc;
  } else if (*codec == 2) {
    frame.codec = VideoCodec::h264;
  } else {
    return std::unexpected(WireError::invalidValue("codec"));
  }

  const auto flags = reader.u8();
  if (!flags) return std::unexpected(flags.error());
  // Only the two low bits are read; other flag bits are ignored, not rejected.
  frame.isKeyframe = (*flags & 0x01) != 0;
  frame.chroma444 = (*flags & 0x02) != 0;

  const auto high = reader.u32();
  if (!high) return std::unexpected(high.error());
  const auto low = reader.u32();
  if (!low) return std::unexpected(low.error());
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined.
  frame.presentationMicros = (static_cast<uint64_t>(*high) << 32) | *low;

  const auto count = reader.u8();
  if (!count) return std::unexpected(count.error());
  if (*count > maxParameterSets) return std::unexpected(WireError::invalidValue("parameter set count"));
  frame.parameterSets.reserve(*count);
  for (uint8_t i = 0; i < *count; ++i) {
    auto set = reader.bytes16();
    if (!set) return std::unexpected(set.error());
    frame.parameterSets.push_back(std::move(*set));
  }
  // The NAL units have no length field, so whatever remains of the record belongs to them.
  frame.nalUnits = reader.rest();
  return frame;
}

}  // namespace halvern::capture
