#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "base/Bytes.hpp"
#include "peer-link/detail/ConnectionSettings.hpp"

namespace halvern::peer_link::detail {

// Datagrams that arrived and the reads waiting for them. Unread datagrams
// are bounded in bytes: the oldest make room for the newest.
class DatagramInbox {
 public:
  explicit DatagramInbox(size_t capacityBytes) : capacity_(capacityBytes) {}

  struct Pushed {
    size_t dropped = 0;  // older datagrams dropped, and this one if it was not kept
    bool kept = false;   // false: larger than the whole capacity
  };
  // Keeps a datagram no reader was waiting for.
  Pushed push(base::ByteView datagram);
  [[nodiscard]] bool hasDatagram() const { return !datagrams_.empty(); }
  // The oldest unread datagram.
  [[nodiscard]] std::optional<base::Bytes> pop();

  void addReader(Completion<base::Bytes> reader) { readers_.push_back(std::move(reader)); }
  [[nodiscard]] bool hasReader() const { return !readers_.empty(); }
  // The reader waiting longest; only when hasReader().
  [[nodiscard]] Completion<base::Bytes> takeReader();
  [[nodiscard]] std::deque<Completion<base::Bytes>> takeReaders();

  [[nodiscard]] size_t bytes() const { return bytes_; }

 private:
  size_t capacity_;
  std::deque<base::Bytes> datagrams_;
  size_t bytes_ = 0;
  std::deque<Completion<base::Bytes>> readers_;
};

}  // namespace halvern::peer_link::detail
