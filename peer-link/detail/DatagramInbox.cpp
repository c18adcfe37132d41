/*
 * Stores unread datagrams in arrival order and, next to them, the reads waiting for one. It does
 * not match the two itself: the caller looks for a waiting reader first and pushes only when there
 * is none.
 */
#include "peer-link/detail/DatagramInbox.hpp"

namespace halvern::peer_link::detail {

DatagramInbox::Pushed DatagramInbox::push(base::ByteView datagram) {
  Pushed out;
  while (!datagrams_.empty() && bytes_ + datagram.size() > capacity_) {
    bytes_ -= datagrams_.front().size();
    datagrams_.pop_front();
    ++out.dropped;
  }
  if (datagram.size() > capacity_) {
    ++out.dropped;
    return out;
  }
  datagrams_.emplace_back(datagram.begin(), datagram.end());
  bytes_ += datagram.size();
  out.kept = true;
  return out;
}

std::optional<base::Bytes> DatagramInbox::pop() {
  if (datagrams_.empty()) return std::nullopt;
  base::Bytes d = std::move(datagrams_.front());
  datagrams_.pop_front();
  bytes_ -= d.size();
  return d;
}

Completion<base::Bytes> DatagramInbox::takeReader() {
  auto reader = std::move(readers_.front());
  readers_.pop_front();
  return reader;
}

std::deque<Completion<base::Bytes>> DatagramInbox::takeReaders() {
  auto out = std::move(readers_);
  // A moved-from deque is valid but not guaranteed empty, so it is cleared before hasReader() can
  // look at it again.
  readers_.clear();
  return out;
}

}  // namespace halvern::peer_link::detail
