// Feeds a stream of control frames to a clipboard inbox and checks what it
// promises: partial or mismatched text is never delivered, and its state
// stays within the bounds of the newest offer.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "viewer-protocol/ClipboardInbox.hpp"
#include "viewer-protocol/ClipboardLimits.hpp"
#include "viewer-protocol/ControlCodec.hpp"
#include "viewer-protocol/FrameAccumulator.hpp"

using namespace halvern::viewer_protocol;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  ClipboardInbox inbox((data[0] & 1) != 0);
  FrameAccumulator frames;
  frames.append(halvern::base::ByteView(data + 1, size - 1));
  for (;;) {
    auto body = frames.next();
    if (!body || !*body) break;
    auto message = ControlCodec::decode(**body);
    if (!message) continue;
    const int64_t droppedBefore = inbox.dropped();
    const auto outcome = inbox.receive(*message);
    if (inbox.dropped() < droppedBefore) __builtin_trap();
    if (const auto* text = outcome.get<ClipboardInbox::Outcome::text>()) {
      if (static_cast<int64_t>(text->value.size()) != inbox.expectedBytes()) __builtin_trap();
      if (!message->is<ControlMessage::clipboardText>()) __builtin_trap();
    }
    if (const auto* request = outcome.get<ClipboardInbox::Outcome::request>()) {
      if (!inbox.autoRequest() || request->message != inbox.request()) __builtin_trap();
    }
    if (inbox.receivedBytes() < 0 || inbox.receivedBytes() > inbox.expectedBytes()) __builtin_trap();
    if (inbox.expectedBytes() > ClipboardLimits::maxTextBytes) __builtin_trap();
    if (static_cast<int64_t>(inbox.parts().size()) > ClipboardLimits::maxChunks) __builtin_trap();
  }
  return 0;
}
