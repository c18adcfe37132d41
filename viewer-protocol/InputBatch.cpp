/*
 * Writes and reads a batch of input events, with an optional sequence number in front, leaving
 * each event's own format to InputEvent.
 */
#include "viewer-protocol/InputBatch.hpp"

#include "viewer-protocol/detail/StreamFrame.hpp"

namespace halvern::viewer_protocol {

WireResult<void> InputBatch::encode(ByteWriter& writer) const {
  if (seq) {
    writer.u8(sequenceTag);
    writer.u32(*seq);
  }
  for (const InputEvent& event : events) {
    if (auto ok = event.encode(writer); !ok) return ok;
  }
  return {};
}

WireResult<base::Bytes> InputBatch::encoded() const {
  // The 5 is the tag plus the 4-byte number; 12 is the size of an encoded scroll event, while
  // texts can be longer.
  ByteWriter writer(static_cast<int64_t>(events.size()) * 12 + 5);
  if (auto ok = encode(writer); !ok) return std::unexpected(ok.error());
  return std::move(writer).bytes();
}

WireResult<InputBatch> InputBatch::decode(base::ByteView bytes) {
  InputBatch batch;
  base::ByteView body = bytes;
  // Event codes run from 1 to 8, so a leading 9 cannot be the start of an event.
  if (!bytes.empty() && bytes[0] == sequenceTag) {
    ByteReader reader(bytes.subspan(1));
    auto seq = reader.u32();
    if (!seq) return std::unexpected(seq.error());
    batch.seq = *seq;
    // The number was read in full, so at least 5 bytes exist and this cut stays in range.
    body = bytes.subspan(5);
  }
  auto events = InputEvent::decodeBatch(body);
  if (!events) return std::unexpected(events.error());
  batch.events = std::move(*events);
  return batch;
}

WireResult<base::Bytes> InputBatch::frame() const {
  ByteWriter writer(static_cast<int64_t>(events.size()) * 12 + 9);
  writer.u32(0);  // length, filled in below
  if (auto ok = encode(writer); !ok) return std::unexpected(ok.error());
  return detail::sealFrame(std::move(writer).bytes());
}

}  // namespace halvern::viewer_protocol
