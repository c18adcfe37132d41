/*
 * Frames a browser message as a tag byte plus payload and takes it apart again. Encoding chooses
 * the tag from the active alternative and lets ControlCodec or InputBatch write the body; decoding
 * chooses the reader from byte 0 and hands it the rest. Failures of either body layer are passed
 * up as a ControlCodecError.
 */
#include "viewer-protocol/BrowserMessage.hpp"

#include <algorithm>

#include "viewer-protocol/ControlCodec.hpp"

namespace halvern::viewer_protocol {

namespace {

template <typename Body>
base::Bytes tagged(uint8_t tag, const Body& body) {
  base::Bytes out(body.size() + 1);
  out[0] = tag;
  std::copy(body.begin(), body.end(), out.begin() + 1);
  return out;
}

}  // namespace

ControlResult<base::Bytes> BrowserMessage::encoded() const {
  if (const auto* c = std::get_if<control>(&content)) {
    auto body = ControlCodec::encodeBody(c->value);
    if (!body) return std::unexpected(std::move(body.error()));
    return tagged(controlTag, *body);
  }
  // With control ruled out, input is the only alternative left; a third one would make this
  // std::get throw.
  auto body = std::get<input>(content).value.encoded();
  if (!body) return std::unexpected(std::move(body.error()));
  return tagged(inputTag, *body);
}

ControlResult<BrowserMessage> BrowserMessage::decode(base::ByteView message) {
  if (message.empty()) return std::unexpected(WireError::unknownType(0));
  // The empty check must come first, because subspan(1) needs at least one byte.
  const base::ByteView rest = message.subspan(1);
  switch (message[0]) {
    case controlTag: {
      auto decoded = ControlCodec::decode(rest);
      if (!decoded) return std::unexpected(std::move(decoded.error()));
      return BrowserMessage(control{std::move(*decoded)});
    }
    case inputTag: {
      auto batch = InputBatch::decode(rest);
      if (!batch) return std::unexpected(std::move(batch.error()));
      return BrowserMessage(input{std::move(*batch)});
    }
    default: return std::unexpected(WireError::unknownType(message[0]));
  }
}

}  // namespace halvern::viewer_protocol
