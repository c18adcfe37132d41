/*
 * Starts coturn and turnutils_peer as child processes on loopback UDP ports and finds out when
 * each is usable. Both constructors follow the same path: take a port the kernel reports as free,
 * start the program on it with its output going to a file in the scratch folder, then send probes
 * until a fitting answer comes back. An unanswered attempt stops the child and tries again on a
 * new port, three attempts in all, while a child that can't be started ends the loop at once. The
 * result is left in ready_, which a caller checks before using the port.
 */
#include "test-support/CoturnServer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <functional>
#include <span>
#include <vector>

namespace halvern::test_support {
namespace {

// A UDP socket on 127.0.0.1, closed on destruction.
class LoopbackSocket {
 public:
  // Binding to port 0 lets the kernel choose a free port, which port() reads back later. A failed
  // bind ends in the same state as a failed socket(), fd_ at -1, so the other members have one
  // failure value to test.
  LoopbackSocket() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in local = address(0);
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  // A copy would close the same descriptor a second time.
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;
  ~LoopbackSocket() {
    if (fd_ >= 0) close(fd_);
  }

  static sockaddr_in address(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }
  [[nodiscard]] int fd() const { return fd_; }
  // Gives 0, which is not a usable port, when there is no socket or its name can't be read.
  [[nodiscard]] uint16_t port() const {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0) return 0;
    return ntohs(a.sin_port);
  }

 private:
  int fd_;
};

// Sends `probe` to 127.0.0.1:`port` every 100 ms, for up to 10 s, until an
// answer satisfies `good`; how a started server is known to be up.
bool answersProbe(uint16_t port, std::span<const uint8_t> probe,
                  const std::function<bool(std::span<const uint8_t>)>& good) {
  LoopbackSocket socket;
  if (socket.fd() < 0) return false;
  const sockaddr_in to = LoopbackSocket::address(port);
  std::array<uint8_t, 1500> buffer{};
  // 100 rounds of at most 100 ms of waiting make up the 10 s. The probe is sent again in each
  // round because UDP drops what arrives before the server has bound its port. A reply that `good`
  // rejects also uses up a round.
  for (int i = 0; i < 100; ++i) {
    (void)sendto(socket.fd(), probe.data(), probe.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    pollfd p{socket.fd(), POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = recv(socket.fd(), buffer.data(), buffer.size(), 0);
    if (n > 0 && good(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)))) return true;
  }
  return false;
}

// A STUN Binding request (RFC 5389: type 0x0001, no attributes, the magic
// cookie, a fixed transaction id).
constexpr std::array<uint8_t, 20> kBindingRequest = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 0, 0, 0, 1,
                                                    0,    0,    0,    2,    0,    0,    0,    3};

bool isBindingSuccess(std::span<const uint8_t> reply) {
  // The size test comes first so that the indexing stays in range. Bytes 4 to 19, the cookie and
  // transaction id, must match the request, so a stray datagram doesn't pass for the server's
  // answer.
  return reply.size() >= 20 && reply[0] == 0x01 && reply[1] == 0x01 &&
         std::equal(kBindingRequest.begin() + 4, kBindingRequest.end(), reply.begin() + 4);
}

ChildOptions loggingTo(const std::filesystem::path& file) {
  ChildOptions options;
  options.stdoutTo = ChildOptions::Output::file;
  options.outputFile = file;
  options.stderrToStdout = true;
  return options;
}

}  // namespace

// The temporary socket closes at the end of this statement, which releases the port for the child
// to bind. Another process can take it in between, one reason why the constructors retry with a
// new port. Gives 0 on failure.
uint16_t freeUdpPort() { return LoopbackSocket().port(); }

CoturnServer::CoturnServer(Options options) {
  if (!dir_.ok()) return;
  for (int attempt = 0; attempt < 3 && !ready_; ++attempt) {
    port_ = freeUdpPort();
    // The log goes to stdout, which loggingTo() sends to the file that logShows() searches. The
    // user database and pid file lie in the scratch folder, so servers running side by side don't
    // share them.
    std::vector<std::string> argv = {
        "turnserver", "-n", "--no-cli", "-L", std::string(kLoopback), "-E", std::string(kLoopback),
        "--listening-port", std::to_string(port_), "--lt-cred-mech", "--user=u:p", "--realm=t",
        "--allow-loopback-peers", "--no-tls", "--no-dtls", "--no-tcp", "--log-file=stdout", "--simple-log",
        "--verbose", "--userdb=" + dir_.file("turndb"), "--pidfile=" + dir_.file("pid"), "--relay-threads=1"};
    if (options.staleNonceSeconds) argv.push_back("--stale-nonce=" + std::to_string(*options.staleNonceSeconds));
    process_ = ChildProcess(argv, loggingTo(logPath()));
    if (!process_.started()) return;
    ready_ = answersProbe(port_, kBindingRequest, isBindingSuccess);
    // The child has to go before the next attempt replaces process_ and port_.
    if (!ready_) process_.stop();
  }
}

// Reads the whole log again about every 50 ms. The deadline is tested before the first look, so a
// timeout of 0 gives false even when the text is already there.
bool CoturnServer::logShows(std::string_view text, int timeoutMs) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (log().find(text) != std::string::npos) return true;
    ::poll(nullptr, 0, 50);
  }
  return false;
}

TurnEchoPeer::TurnEchoPeer() {
  if (!dir_.ok()) return;
  for (int attempt = 0; attempt < 3 && !ready_; ++attempt) {
    port_ = freeUdpPort();
    process_ = ChildProcess({"turnutils_peer", "-L", std::string(kLoopback), "-p", std::to_string(port_)},
                            loggingTo(dir_.path() / "peer.log"));
    if (!process_.started()) return;
    constexpr std::array<uint8_t, 4> ping = {'p', 'i', 'n', 'g'};
    // An echo has the length of its probe, so a four-byte reply is taken as the sign that the peer
    // is up; the content isn't compared.
    ready_ = answersProbe(port_, ping, [](std::span<const uint8_t> reply) { return reply.size() == 4; });
    if (!ready_) process_.stop();
  }
}

}  // namespace halvern::test_support
