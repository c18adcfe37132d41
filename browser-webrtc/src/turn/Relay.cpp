/*
 * Picks a local address that suits a TURN server, binds a new socket there and pairs it with a new
 * client. A re-open builds a second relay this way and moves its parts into the existing one.
 */
#include "browser-webrtc/src/turn/Relay.hpp"

#include <utility>

namespace halvern::browser_webrtc {

std::optional<Relay> Relay::open(boost::asio::io_context& io, const TurnServerEntry& entry,
                                 std::span<const std::optional<base::SocketAddress>> hostAddresses,
                                 std::optional<size_t> previousIndex, uint64_t nowMicros, stun::RandomSource random) {
  const size_t count = hostAddresses.size();
  if (count == 0) return std::nullopt;
  // Starting one past the previous index makes that socket the last choice: with 3 sockets and
  // previous index 1 the order is 2, 0, 1. The modulo also keeps an index from a longer list in
  // range.
  const size_t start = previousIndex ? (*previousIndex + 1) % count : 0;
  for (size_t step = 0; step < count; ++step) {
    const size_t index = (start + step) % count;
    const auto& local = hostAddresses[index];
    if (!local || local->address().is_v4() != entry.server.address().is_v4() ||
        local->address().is_loopback() != entry.server.address().is_loopback()) {
      continue;
    }
    // Only the first qualifying socket is tried; a bind failure ends the attempt.
    auto socket = base::UdpSocket::bind(io, base::SocketAddress(local->address(), 0));
    if (!socket) return std::nullopt;
    return Relay(TurnClient(entry.server, entry.username, entry.credential, nowMicros, std::move(random)),
                 std::move(*socket), index);
  }
  return std::nullopt;
}

TurnServerEntry Relay::entry() const { return {client_.server(), client_.username(), client_.credential()}; }

void Relay::replaceWith(Relay&& fresh) {
  client_ = std::move(fresh.client_);
  socket_ = std::move(fresh.socket_);
  localIndex_ = fresh.localIndex_;
  // Clears the used retry time, so a later failure schedules its own wait.
  retryAt.reset();
}

}  // namespace halvern::browser_webrtc
