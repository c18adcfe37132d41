#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "viewer-protocol/ControlMessage.hpp"

namespace halvern::viewer_protocol {

// The offering side of clipboard transfer: remembers the newest offered text
// and answers requests for it in chunks. A plain value; the owner serialises
// every call.
class ClipboardOutbox {
 public:
  ClipboardOutbox() = default;

  // Uses up the next sequence number (wrapping) on every call. Returns the
  // clipboardOffer to send, or nothing when the text is empty, longer than
  // ClipboardLimits::maxTextBytes or not valid UTF-8; then no earlier offer
  // can be answered any more either.
  [[nodiscard]] std::optional<ControlMessage> offer(std::string text);

  // The clipboardText messages for the newest offer, in index order; empty
  // for any other number or when that offer was refused. Repeatable.
  [[nodiscard]] std::vector<ControlMessage> answer(uint64_t request) const;

  [[nodiscard]] uint64_t seq() const { return seq_; }
  [[nodiscard]] const std::optional<std::string>& text() const { return text_; }

 private:
  uint64_t seq_ = 0;                 // number of the last offer made
  std::optional<std::string> text_;  // text of that offer, when it was made
};

}  // namespace halvern::viewer_protocol
