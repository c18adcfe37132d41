#include "viewer-protocol/ControlCodec.hpp"

#include "base/Json.hpp"
#include "viewer-protocol/detail/StreamFrame.hpp"

namespace halvern::viewer_protocol {

ControlResult<std::string> ControlCodec::encodeBody(const ControlMessage& message) {
  auto text = base::writeJson(message.toJson());
  if (!text) return std::unexpected(std::move(text.error()));
  return std::move(*text);
}

ControlResult<base::Bytes> ControlCodec::encode(const ControlMessage& message) {
  auto body = encodeBody(message);
  if (!body) return std::unexpected(std::move(body.error()));
  // The body is copied once, behind room for its length.
  base::Bytes frame;
  frame.reserve(body->size() + 4);
  frame.resize(4);
  frame.insert(frame.end(), body->begin(), body->end());
  auto sealed = detail::sealFrame(std::move(frame));
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  return std::move(*sealed);
}

ControlResult<ControlMessage> ControlCodec::decode(base::ByteView body) {
  if (!base::isJsonObjectText(body)) return std::unexpected(WireError::invalidValue("encoding"));
  if (base::jsonNestingDepth(body, maxNestingDepth) > maxNestingDepth)
    return std::unexpected(WireError::invalidValue("nesting"));
  auto json = base::parseJson(body);
  if (!json) return std::unexpected(std::move(json.error()));
  auto message = ControlMessage::fromJson(*json);
  if (message) return std::move(*message);
  // Classify: a lone member of an unknown kind can be skipped by the caller.
  // (Reading the parse tree once serves both the typed read and this check.)
  if (json->is_object() && json->size() == 1) {
    const std::string& key = json->begin().key();
    if (!ControlMessage::isCaseName(key)) return std::unexpected(ControlDecodeError::unknownMessage(key));
  }
  return std::unexpected(std::move(message.error()));
}

}  // namespace halvern::viewer_protocol
