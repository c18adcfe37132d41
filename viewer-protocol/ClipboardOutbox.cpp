#include "viewer-protocol/ClipboardOutbox.hpp"

#include <cstddef>
#include <utility>

#include "base/Bytes.hpp"
#include "viewer-protocol/ClipboardLimits.hpp"
#include "viewer-protocol/detail/ClipboardSplit.hpp"

namespace halvern::viewer_protocol {

std::optional<ControlMessage> ClipboardOutbox::offer(std::string text) {
  ++seq_;  // wraps modulo 2^64
  const auto n = static_cast<int64_t>(text.size());
  // Text that is not UTF-8 could be offered but never written as chunks, so
  // it is refused like an oversized one.
  if (n == 0 || n > ClipboardLimits::maxTextBytes || !base::isValidUtf8(base::asBytes(text))) {
    text_.reset();
    return std::nullopt;
  }
  text_ = std::move(text);
  return ControlMessage::clipboardOffer{{std::string(ClipboardLimits::plainText)}, seq_, n};
}

std::vector<ControlMessage> ClipboardOutbox::answer(uint64_t request) const {
  std::vector<ControlMessage> out;
  if (request != seq_ || !text_) return out;
  const std::vector<std::string_view> chunks = detail::clipboardChunks(*text_);
  const auto count = static_cast<int64_t>(chunks.size());
  out.reserve(chunks.size());
  for (int64_t i = 0; i < count; ++i)
    out.emplace_back(ControlMessage::clipboardText{
        ClipboardChunk{request, i, count, std::string(chunks[static_cast<std::size_t>(i)])}});
  return out;
}

}  // namespace halvern::viewer_protocol
