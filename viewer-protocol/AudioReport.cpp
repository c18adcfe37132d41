/*
 * Writes and reads the viewer's playback report as fixed-width fields, in an order that encode and
 * decode must share.
 */
#include "viewer-protocol/AudioReport.hpp"

#include "viewer-protocol/DatagramType.hpp"

namespace halvern::viewer_protocol {

void AudioReport::encode(ByteWriter& writer) const {
  writer.u8(static_cast<uint8_t>(DatagramType::audioReport));
  writer.u16(highestSeq);
  writer.u16(received);
  writer.u16(recovered);
  writer.u16(concealed);
  writer.u16(late);
  writer.u8(jitterTargetMillis);
  writer.u8(jitterLevelMillis);
  writer.u16(outputLatencyMillis);
  // The cast keeps the bits of a negative skew: -5 travels as 65531, and the cast in decode turns
  // it back into -5.
  writer.u16(static_cast<uint16_t>(avSkewMillis));
}

WireResult<AudioReport> AudioReport::decode(ByteReader& reader) {
  // All 16 bytes after the type, checked at once; no value is checked.
  if (reader.remaining() < encodedSize - 1) return std::unexpected(WireError::truncated());
  AudioReport r;
  // The size check above covers this and the later reads, so each result is used without a test of
  // its own.
  r.highestSeq = *reader.u16();
  r.received = *reader.u16();
  r.recovered = *reader.u16();
  r.concealed = *reader.u16();
  r.late = *reader.u16();
  r.jitterTargetMillis = *reader.u8();
  r.jitterLevelMillis = *reader.u8();
  r.outputLatencyMillis = *reader.u16();
  r.avSkewMillis = static_cast<int16_t>(*reader.u16());
  return r;
}

}  // namespace halvern::viewer_protocol
