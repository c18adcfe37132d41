#pragma once

#include <cstddef>
#include <expected>
#include <optional>

#include "base/Bytes.hpp"
#include "peer-link/detail/RelayFrame.hpp"

namespace halvern::peer_link::detail {

// Cuts a byte stream into relay frames. Holds at most one frame's worth of
// unread bytes beyond what push() was given last: a body length over
// `maxBodySize` fails at once, before its body arrives.
class RelayFrameReader {
 public:
  explicit RelayFrameReader(size_t maxBodySize) : maxBodySize_(maxBodySize) {}

  void push(base::ByteView bytes);
  // The next complete frame, nothing while one is incomplete, or the error
  // that ends the stream (every later call answers it again).
  [[nodiscard]] std::expected<std::optional<RelayFrame>, RelayFrameError> next();
  // Bytes pushed but not yet taken as frames.
  [[nodiscard]] size_t buffered() const { return buffer_.size() - offset_; }

 private:
  size_t maxBodySize_;
  base::Bytes buffer_;
  size_t offset_ = 0;
  std::optional<RelayFrameError> failed_;
};

}  // namespace halvern::peer_link::detail
