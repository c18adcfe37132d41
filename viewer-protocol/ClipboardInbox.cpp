/*
 * Assembles clipboard text from control messages. An accepted offer sets the sequence number and
 * byte count that later chunks are held to. Chunks fill their slots in any order, and the text
 * comes out once every slot is full and the total matches. Finishing clears the slots but keeps
 * the offer number, so a repeated offer is refused.
 */
#include "viewer-protocol/ClipboardInbox.hpp"

#include <algorithm>
#include <cstddef>

#include "viewer-protocol/ClipboardLimits.hpp"

namespace halvern::viewer_protocol {

ClipboardInbox::Outcome ClipboardInbox::receive(const ControlMessage& message) {
  if (const auto* offer = message.get<ControlMessage::clipboardOffer>()) return acceptOffer(*offer);
  if (const auto* text = message.get<ControlMessage::clipboardText>()) return takeChunk(text->value);
  return {};
}

std::optional<ControlMessage> ClipboardInbox::request() const {
  if (!newestOffer_) return std::nullopt;
  return ControlMessage::clipboardRequest{*newestOffer_};
}

ClipboardInbox::Outcome ClipboardInbox::acceptOffer(const ControlMessage::clipboardOffer& offer) {
  if (!offer.seq || !offer.bytes) return {};
  if (std::find(offer.types.begin(), offer.types.end(), ClipboardLimits::plainText) == offer.types.end()) return {};
  if (*offer.bytes < 1 || *offer.bytes > ClipboardLimits::maxTextBytes) return {};
  // Only strictly newer offers count, compared as unsigned numbers.
  if (newestOffer_ && *offer.seq <= *newestOffer_) return {};

  newestOffer_ = *offer.seq;
  expectedBytes_ = *offer.bytes;
  clearTransfer();  // a transfer under way is abandoned without counting it
  // Without autoRequest the offer is only remembered, and the owner can fetch its request later
  // through request().
  if (!autoRequest_) return {};
  return {Outcome::request{ControlMessage::clipboardRequest{*offer.seq}}};
}

ClipboardInbox::Outcome ClipboardInbox::takeChunk(const ClipboardChunk& chunk) {
  // Unsigned comparison of index against count refuses a negative index.
  if (!newestOffer_ || chunk.seq != *newestOffer_ || chunk.count < 1 || chunk.count > ClipboardLimits::maxChunks ||
      static_cast<uint64_t>(chunk.index) >= static_cast<uint64_t>(chunk.count)) {
    ++dropped_;
    return {};
  }
  const auto count = static_cast<std::size_t>(chunk.count);
  const auto index = static_cast<std::size_t>(chunk.index);
  // The first chunk fixes the slot count; later chunks of the transfer must state the same one.
  if (parts_.empty()) parts_.resize(count);
  // The size test has to come first: index is below count, so equal sizes keep parts_[index] in
  // range.
  if (parts_.size() != count || parts_[index]) {
    ++dropped_;
    return {};
  }
  const auto length = static_cast<int64_t>(chunk.text.size());
  // One chunk too many bytes ends the whole transfer: with 10 expected and 8 received, a 3-byte
  // chunk makes 11 and clears all slots.
  if (receivedBytes_ + length > expectedBytes_) {
    ++dropped_;
    clearTransfer();
    return {};
  }
  parts_[index] = chunk.text;
  receivedBytes_ += length;
  // Tests for a filled slot, not for length, so a chunk with empty text still counts as arrived.
  if (std::any_of(parts_.begin(), parts_.end(), [](const auto& p) { return !p.has_value(); })) return {};

  const bool complete = receivedBytes_ == expectedBytes_;
  std::string joined;
  if (complete) {
    joined.reserve(static_cast<std::size_t>(receivedBytes_));
    for (const auto& p : parts_) joined += *p;
  }
  // newestOffer_ stays: a further offer must carry a greater number.
  clearTransfer();
  if (!complete) return {};
  return {Outcome::text{std::move(joined)}};
}

void ClipboardInbox::clearTransfer() {
  parts_.clear();
  receivedBytes_ = 0;
}

}  // namespace halvern::viewer_protocol
