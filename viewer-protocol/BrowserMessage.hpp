#pragma once

#include <cstdint>
#include <variant>

#include "base/Bytes.hpp"
#include "viewer-protocol/ControlCodecError.hpp"
#include "viewer-protocol/ControlMessage.hpp"
#include "viewer-protocol/InputBatch.hpp"

namespace halvern::viewer_protocol {

// One whole message on a browser's data channel: a tag byte, then a control
// message's JSON (tag 1) or an input batch's binary form (tag 2).
struct BrowserMessage {
  static constexpr uint8_t controlTag = 1;
  static constexpr uint8_t inputTag = 2;

  struct control {
    ControlMessage value;
    bool operator==(const control&) const = default;
  };
  struct input {
    InputBatch value;
    bool operator==(const input&) const = default;
  };

  std::variant<control, input> content;

  BrowserMessage(control c) : content(std::move(c)) {}  // NOLINT: a case converts to its message
  BrowserMessage(input i) : content(std::move(i)) {}    // NOLINT

  bool operator==(const BrowserMessage&) const = default;

  // The tag and its payload. A control message is written as by
  // ControlCodec, without length prefix or size limit; an input batch fails
  // as its writer does.
  [[nodiscard]] ControlResult<base::Bytes> encoded() const;

  // An empty message fails with unknownType(0), an unknown tag t with
  // unknownType(t); tag 1 fails as ControlCodec::decode, tag 2 as the input
  // batch reader.
  [[nodiscard]] static ControlResult<BrowserMessage> decode(base::ByteView message);
};

}  // namespace halvern::viewer_protocol
