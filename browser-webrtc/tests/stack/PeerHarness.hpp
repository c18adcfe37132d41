#pragma once

// Test helpers: a driver that runs one PeerConnection over a real UDP
// socket on 127.0.0.1 with the real clock, against a peer in a child
// process (test-support starts it, and the private network namespace).

#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Clock.hpp"
#include "base/linux/UdpSocket.hpp"
#include "browser-webrtc/src/stack/PeerConnection.hpp"
#include "test-support/ChildProcess.hpp"
#include "test-support/PrivateNetwork.hpp"

namespace halvern::browser_webrtc::stack::harness {

using test_support::ChildProcess;
using test_support::enterPrivateNetwork;

// A peer in a child process speaking JSON lines on its stdin and stdout.
inline ChildProcess startLinePeer(const std::vector<std::string>& argv) {
  test_support::ChildOptions options;
  options.pipeStdin = true;
  options.stdoutTo = test_support::ChildOptions::Output::pipe;
  options.stderrTo = test_support::ChildOptions::Output::inherit;
  return ChildProcess(argv, options);
}

// One PeerConnection on a UDP socket bound to 127.0.0.1 (or ::1).
class PeerDriver {
 public:
  PeerDriver() : PeerDriver(defaultConfig()) {}
  explicit PeerDriver(PeerConnection::Config config, const char* bindTo = "127.0.0.1:0") {
    auto socket = base::UdpSocket::bind(io_, *base::parseSocketAddress(bindTo));
    if (!socket) return;
    socket_ = std::move(*socket);
    local_ = socket_->localEndpoint();
    auto peer = PeerConnection::make(std::move(config));
    if (!peer) return;
    peer_ = std::move(*peer);
    peer_->addLocalCandidate(*Candidate::host(local_));
  }
  static PeerConnection::Config defaultConfig() {
    PeerConnection::Config config{*Certificate::generate(), 1'000'000, 1 << 20, 262'144, {}, {}, {}, {}};
    // HALVERN_CAPTURE_DIR set: the browser's plaintext SCTP packets go there
    // as files, for the fuzz seeds (scripts/capture-browser-seeds).
    if (const char* dir = std::getenv("HALVERN_CAPTURE_DIR")) {
      config.onSctpPacket = [dir = std::string(dir)](std::span<const uint8_t> packet) { capture(dir, "sctp", packet); };
    }
    return config;
  }
  // Writes one captured datagram or packet as <dir>/<kind>-<n>.
  static void capture(const std::string& dir, const char* kind, std::span<const uint8_t> bytes) {
    static int counter = 0;
    std::ofstream out(dir + "/" + kind + "-" + std::to_string(counter++), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  [[nodiscard]] bool ready() const { return peer_ != nullptr; }
  PeerConnection& peer() { return *peer_; }
  [[nodiscard]] const base::SocketAddress& local() const { return local_; }
  [[nodiscard]] size_t largestTransmit() const { return largestTransmit_; }

  std::expected<std::string, StackError> answer(const std::string& offerText) {
    auto offer = SessionDescription::parse(offerText);
    if (!offer) return std::unexpected(offer.error());
    auto answer = peer_->acceptOffer(*offer, base::uptimeMicros());
    if (!answer) return std::unexpected(answer.error());
    return answer->toString();
  }

  // Drains the peer: sends transmits, hands events to `onEvent`.
  void drain(const std::function<void(PeerConnection::Event&)>& onEvent) {
    for (;;) {
      auto out = peer_->pollOutput();
      if (!out) return;
      if (auto* t = std::get_if<Transmit>(&*out)) {
        if (t->source == local_) (void)socket_->send(t->destination, t->contents);
        ++transmits_;
        largestTransmit_ = std::max(largestTransmit_, t->contents.size());
      } else if (auto* e = std::get_if<PeerConnection::Event>(&*out)) {
        onEvent(*e);
      } else {
        deadline_ = std::get<PeerConnection::Deadline>(*out).atMicros;
        return;
      }
    }
  }

  // Runs until `done` says so or `timeout` passes. Lines of `child` go to
  // `onLine`; true when `done` ended the run.
  bool run(const std::function<void(PeerConnection::Event&)>& onEvent, ChildProcess* child,
           const std::function<void(const std::string&)>& onLine, const std::function<bool()>& done,
           std::chrono::milliseconds timeout) {
    const uint64_t end = base::uptimeMicros() + static_cast<uint64_t>(timeout.count()) * 1000;
    drain(onEvent);
    while (!done()) {
      if (base::uptimeMicros() >= end) return false;
      pumpOnce(onEvent, child, onLine, 100);
    }
    return true;
  }

  // One turn: waits up to `maxWaitMs` (or the peer's deadline) for the
  // socket or the child, feeds what came, runs due timers and drains.
  void pumpOnce(const std::function<void(PeerConnection::Event&)>& onEvent, ChildProcess* child,
                const std::function<void(const std::string&)>& onLine, int maxWaitMs) {
    const uint64_t now = base::uptimeMicros();
    const int waitMs = deadline_ > now ? static_cast<int>((deadline_ - now + 999) / 1000) : 0;
    const bool childOpen = child != nullptr && childOpen_;
    pollfd fds[2] = {{socket_->nativeHandle(), POLLIN, 0}, {childOpen ? child->stdoutFd() : -1, POLLIN, 0}};
    ::poll(fds, 2, std::min(waitMs, maxWaitMs));
    if (childOpen && (fds[1].revents & (POLLIN | POLLHUP))) {
      std::vector<std::string> lines;
      childOpen_ = child->readAvailable(lines);
      for (const auto& l : lines) onLine(l);
    }
    for (;;) {
      auto got = socket_->receiveFrom(buffer_);
      if (!got) break;
      const std::span<const uint8_t> datagram(buffer_.data(), got->length);
      if (const char* dir = std::getenv("HALVERN_CAPTURE_DIR"); dir && !datagram.empty() && datagram[0] < 4) {
        capture(dir, "stun", datagram);
      }
      if (peer_->isAlive() && peer_->accepts(got->from, local_, datagram)) {
        (void)peer_->handleReceive(got->from, local_, datagram, base::uptimeMicros());
        drain(onEvent);
      }
    }
    if (peer_->isAlive() && base::uptimeMicros() >= deadline_) (void)peer_->handleTimeout(base::uptimeMicros());
    drain(onEvent);
  }

 private:
  boost::asio::io_context io_;  // only binds: the socket is polled
  std::shared_ptr<base::UdpSocket> socket_;
  base::SocketAddress local_;
  std::unique_ptr<PeerConnection> peer_;
  uint64_t deadline_ = 0;
  uint64_t transmits_ = 0;
  size_t largestTransmit_ = 0;
  bool childOpen_ = true;
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(2048);
};

}  // namespace halvern::browser_webrtc::stack::harness
