/*
 * Builds the wake packet and sends it as a UDP datagram, repeated if asked. One socket serves all
 * copies of a call and is closed on each way out once it is open.
 */
#include "agent/services/MagicPacket.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace halvern::agent::services {

std::vector<uint8_t> MagicPacket::make(const MACAddress& mac) {
  std::vector<uint8_t> packet(6, 0xFF);
  packet.reserve(kSize);
  // 6 + 16 * 6 = 102 bytes, the size reserved above.
  for (int i = 0; i < 16; ++i) packet.insert(packet.end(), mac.bytes.begin(), mac.bytes.end());
  return packet;
}

bool MagicPacketSender::send(std::span<const uint8_t> packet, IPv4 to, uint16_t port, int copies,
                             const Pause& pause) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int on = 1;
  // Without this option the system refuses to send to a broadcast address.
  if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    ::close(fd);
    return false;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = to.value;
  auto once = [&] {
    const ssize_t sent = ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&address),
                                  sizeof address);
    return sent == static_cast<ssize_t>(packet.size());
  };
  bool any = once();
  // The first copy is already out, so a count of 3 means two more, each after a pause, and a count
  // of 0 still sends one.
  for (int i = 1; i < copies; ++i) {
    if (pause) {
      pause(kCopySpacingMicros);
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(kCopySpacingMicros));
    }
    // once() stands first so that it runs even when an earlier copy succeeded.
    any = once() || any;
  }
  ::close(fd);
  return any;
}

}  // namespace halvern::agent::services
