#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/Bytes.hpp"
#include "viewer-protocol/VideoCodec.hpp"
#include "viewer-protocol/WireError.hpp"

namespace halvern::capture {

using viewer_protocol::VideoCodec;

// One compressed picture as the encoder produces it and the decoder takes it.
//
// Binary form, version 1, big-endian: version (1) | codec (1 = HEVC,
// 2 = H.264) | flags (bit 0 key frame, bit 1 4:4:4; other bits written 0,
// ignored when read) | presentationMicros (8) | N parameter sets (0…8) |
// N × (u16 length, bytes) | nalUnits to the end. `ltrToken` and
// `isRecoveryPoint` are not carried: a decoded frame has neither.
struct EncodedVideoFrame {
  static constexpr uint8_t formatVersion = 1;
  static constexpr size_t maxParameterSets = 8;

  VideoCodec codec = VideoCodec::hevc;
  bool isKeyframe = false;
  bool chroma444 = false;
  // The codec's parameter sets (VPS/SPS/PPS or SPS/PPS) without start codes
  // or length prefixes; key frames only.
  std::vector<base::Bytes> parameterSets;
  // NAL units, each after its length as a 4-byte big-endian number.
  base::Bytes nalUnits;
  uint64_t presentationMicros = 0;
  std::optional<int64_t> ltrToken;
  bool isRecoveryPoint = false;

  bool operator==(const EncodedVideoFrame&) const = default;

  // The record's size, or tooLarge (count of sets / length of a set).
  [[nodiscard]] viewer_protocol::WireResult<size_t> encodedSize() const;

  // Writes the binary form at the start of `buffer` and returns its size.
  // A buffer shorter than needed is replaced by a zero-filled one of
  // max(needed, 1.5 × old size) bytes; a long enough one keeps its size (only
  // the first `size` bytes are meaningful), so reusing it allocates nothing.
  // Fails before writing with tooLarge: more than 8 sets (the count), or a
  // set over 65,535 bytes (its length).
  [[nodiscard]] viewer_protocol::WireResult<size_t> encode(base::Bytes& buffer) const;
  // The binary form in a fresh array of exactly its size.
  [[nodiscard]] viewer_protocol::WireResult<base::Bytes> encoded() const;

  // Reads a record: invalidValue "video frame version", "codec" or
  // "parameter set count"; truncated when bytes run out.
  [[nodiscard]] static viewer_protocol::WireResult<EncodedVideoFrame> decode(base::ByteView record);
};

}  // namespace halvern::capture
