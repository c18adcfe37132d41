#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/Bytes.hpp"
#include "viewer-protocol/InputEvent.hpp"
#include "viewer-protocol/WireError.hpp"

namespace halvern::viewer_protocol {

// Numbered input events. Binary form: with a sequence number, the tag 9 and
// the number (4 bytes), then the events back to back with no count.
struct InputBatch {
  // Precedes the sequence number; equals the input-batch datagram type.
  static constexpr uint8_t sequenceTag = 9;

  std::optional<uint32_t> seq;
  std::vector<InputEvent> events;

  // Fails as InputEvent::encode does.
  [[nodiscard]] WireResult<base::Bytes> encoded() const;
  // Appends the binary form to a writer; on failure the writer may hold a
  // partial batch and must be discarded.
  [[nodiscard]] WireResult<void> encode(ByteWriter& writer) const;
  // An empty input is a batch without number or events.
  [[nodiscard]] static WireResult<InputBatch> decode(base::ByteView bytes);
  // The binary form as one stream frame (4-byte length, then the bytes); a
  // body above 1,048,576 bytes fails with tooLarge (its length).
  [[nodiscard]] WireResult<base::Bytes> frame() const;

  bool operator==(const InputBatch&) const = default;
};

}  // namespace halvern::viewer_protocol
