#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "viewer-protocol/ControlMessage.hpp"

namespace halvern::viewer_protocol {

// The receiving side of clipboard transfer: accepts strictly newer offers,
// collects the chunks of the newest one and hands out the whole text only
// when it matches the offer's byte count. Partial text is never delivered.
// A plain value; the owner serialises every call.
class ClipboardInbox {
 public:
  // What one received message leads to.
  struct Outcome {
    struct none {
      bool operator==(const none&) const = default;
    };
    struct request {
      ControlMessage message;  // a clipboardRequest to send
      bool operator==(const request&) const = default;
    };
    struct text {
      std::string value;  // the complete text, for the local clipboard
      bool operator==(const text&) const = default;
    };

    std::variant<none, request, text> content;

    template <typename C>
    [[nodiscard]] const C* get() const {
      return std::get_if<C>(&content);
    }
    bool operator==(const Outcome&) const = default;
  };

  // With `autoRequest`, an accepted offer is answered with its request at once.
  explicit ClipboardInbox(bool autoRequest) : autoRequest_(autoRequest) {}

  // Takes any control message; all but clipboardOffer and clipboardText give
  // `none` and change nothing. Refused chunks and abandoned transfers are
  // counted in dropped().
  [[nodiscard]] Outcome receive(const ControlMessage& message);

  // The clipboardRequest for the newest accepted offer, if any.
  [[nodiscard]] std::optional<ControlMessage> request() const;

  [[nodiscard]] std::optional<uint64_t> newestOffer() const { return newestOffer_; }
  [[nodiscard]] int64_t expectedBytes() const { return expectedBytes_; }
  [[nodiscard]] const std::vector<std::optional<std::string>>& parts() const { return parts_; }
  [[nodiscard]] int64_t receivedBytes() const { return receivedBytes_; }
  [[nodiscard]] int64_t dropped() const { return dropped_; }
  [[nodiscard]] bool autoRequest() const { return autoRequest_; }

 private:
  Outcome acceptOffer(const ControlMessage::clipboardOffer& offer);
  Outcome takeChunk(const ClipboardChunk& chunk);
  void clearTransfer();

  std::optional<uint64_t> newestOffer_;            // number of the newest accepted offer
  int64_t expectedBytes_ = 0;                      // its byte count
  std::vector<std::optional<std::string>> parts_;  // one slot per chunk of the transfer under way
  int64_t receivedBytes_ = 0;                      // bytes collected so far
  int64_t dropped_ = 0;                            // chunks refused and transfers abandoned
  bool autoRequest_ = false;
};

}  // namespace halvern::viewer_protocol
