#pragma once

#include <string>

#include "base/Bytes.hpp"
#include "viewer-protocol/ControlCodecError.hpp"
#include "viewer-protocol/ControlMessage.hpp"

namespace halvern::viewer_protocol {

// Control messages as JSON: members in ascending key order, no whitespace,
// "/" written as "\/", byte strings as standard base64, non-finite numbers
// refused. Stateless.
struct ControlCodec {
  // The deepest bracket nesting a received body may have; the outermost
  // object counts as 1.
  static constexpr int maxNestingDepth = 32;

  // One whole stream frame (length and JSON body). Fails with the JSON
  // layer's `unwritable` error for a value it cannot write faithfully, or
  // with WireError::tooLarge (the body's length) above 1,048,576 bytes.
  [[nodiscard]] static ControlResult<base::Bytes> encode(const ControlMessage& message);

  // The JSON body alone, without length or size check (browser messages
  // and size measurements use it).
  [[nodiscard]] static ControlResult<std::string> encodeBody(const ControlMessage& message);

  // One frame body (without its length), checked in this order: no zero
  // byte, well-formed UTF-8 and "{" first (else invalidValue "encoding");
  // nesting at most 32 deep (else invalidValue "nesting"); then read as a
  // message. A failed read of a one-member object whose key names no case
  // is ControlDecodeError::unknownMessage; any other failure is the JSON
  // layer's error.
  [[nodiscard]] static ControlResult<ControlMessage> decode(base::ByteView body);
};

}  // namespace halvern::viewer_protocol
