#pragma once

// Real peers for the TURN tests: a coturn server and a turnutils_peer echo
// peer, each started on 127.0.0.1 with a free port and stopped with the test.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/linux/UdpSocket.hpp"
#include "browser-webrtc/src/stun/Message.hpp"
#include "browser-webrtc/src/stun/Writer.hpp"

extern char** environ;

namespace halvern::browser_webrtc::testing {

// A fresh folder under the temporary directory, unique within the run.
inline std::filesystem::path scratchFolder(std::string_view prefix) {
  static int counter = 0;
  auto dir = std::filesystem::temp_directory_path() /
             (std::string(prefix) + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::create_directories(dir);
  return dir;
}

// A free UDP port on 127.0.0.1 (free when asked; the server binds it next).
inline uint16_t freeUdpPort() {
  boost::asio::io_context io;
  auto socket = base::UdpSocket::bind(io, *base::parseSocketAddress("127.0.0.1:0"));
  return socket ? (*socket)->localEndpoint().port() : 0;
}

// Waits up to `timeoutMs` for a datagram on `socket`.
inline std::optional<base::UdpSocket::Received> receiveWithin(base::UdpSocket& socket, std::span<uint8_t> buffer,
                                                              int timeoutMs) {
  pollfd p{socket.nativeHandle(), POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return std::nullopt;
  auto got = socket.receiveFrom(buffer);
  if (!got) return std::nullopt;
  return *got;
}

// Sends `probe` to `to` every 100 ms, for up to 10 s, until an answer
// satisfies `good`; used to know when a started server is up.
template <typename Good>
bool answersProbe(const base::SocketAddress& to, std::span<const uint8_t> probe, Good good) {
  boost::asio::io_context io;
  auto socket = base::UdpSocket::bind(io, *base::parseSocketAddress("127.0.0.1:0"));
  if (!socket) return false;
  std::vector<uint8_t> buffer(1500);
  for (int i = 0; i < 100; ++i) {
    (void)(*socket)->send(to, probe);
    if (const auto got = receiveWithin(**socket, buffer, 100); got && good(std::span(buffer).first(got->length))) {
      return true;
    }
  }
  return false;
}

// A child process with its output in a file.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { stop(); }

  bool start(const std::vector<std::string>& argv, const std::filesystem::path& output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) pid_ = -1;
    return pid_ > 0;
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      ::poll(nullptr, 0, 20);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// coturn with long-term credentials u:p in realm "t", relaying on loopback.
class CoturnServer {
 public:
  struct Options {
    std::optional<int> staleNonceSeconds;
  };

  explicit CoturnServer(Options options = {}) {
    dir_ = scratchFolder("halvern-coturn-");
    for (int attempt = 0; attempt < 3 && !ready_; ++attempt) {
      port_ = freeUdpPort();
      std::vector<std::string> argv = {
          "turnserver", "-n", "--no-cli", "-L", "127.0.0.1", "-E", "127.0.0.1",
          "--listening-port", std::to_string(port_), "--lt-cred-mech", "--user=u:p", "--realm=t",
          "--allow-loopback-peers", "--no-tls", "--no-dtls", "--no-tcp", "--log-file=stdout", "--simple-log",
          "--verbose", "--userdb=" + (dir_ / "turndb").string(), "--pidfile=" + (dir_ / "pid").string(),
          "--relay-threads=1"};
      if (options.staleNonceSeconds) argv.push_back("--stale-nonce=" + std::to_string(*options.staleNonceSeconds));
      if (!process_.start(argv, logPath())) return;
      ready_ = waitUntilAnswering();
      if (!ready_) process_.stop();
    }
  }
  ~CoturnServer() {
    process_.stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  [[nodiscard]] bool ready() const { return ready_; }
  [[nodiscard]] base::SocketAddress address() const { return base::SocketAddress(*base::parseIpAddress("127.0.0.1"), port_); }
  [[nodiscard]] std::filesystem::path logPath() const { return dir_ / "turnserver.log"; }
  [[nodiscard]] std::string log() const {
    std::ifstream in(logPath());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Waits (bounded) until the log holds `text`.
  [[nodiscard]] bool logShows(std::string_view text, int timeoutMs = 5000) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      if (log().find(text) != std::string::npos) return true;
      ::poll(nullptr, 0, 50);
    }
    return false;
  }

 private:
  // Ready once it answers a STUN Binding request.
  bool waitUntilAnswering() {
    std::vector<uint8_t> request(20);
    stun::Writer w(request, 0x0001, stun::TransactionId{1, 2, 3});
    return answersProbe(address(), request, [](std::span<const uint8_t> reply) {
      const auto m = stun::Message::parse(reply);
      return m && m->type() == 0x0101;
    });
  }

  std::filesystem::path dir_;
  ChildProcess process_;
  uint16_t port_ = 0;
  bool ready_ = false;
};

// turnutils_peer: echoes every UDP datagram back to its sender.
class EchoPeer {
 public:
  EchoPeer() {
    dir_ = scratchFolder("halvern-peer-");
    for (int attempt = 0; attempt < 3 && !ready_; ++attempt) {
      port_ = freeUdpPort();
      if (!process_.start({"turnutils_peer", "-L", "127.0.0.1", "-p", std::to_string(port_)}, dir_ / "peer.log")) {
        return;
      }
      ready_ = waitUntilEchoing();
      if (!ready_) process_.stop();
    }
  }
  ~EchoPeer() {
    process_.stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  [[nodiscard]] bool ready() const { return ready_; }
  [[nodiscard]] base::SocketAddress address() const { return base::SocketAddress(*base::parseIpAddress("127.0.0.1"), port_); }

 private:
  bool waitUntilEchoing() {
    const uint8_t ping[] = {'p', 'i', 'n', 'g'};
    return answersProbe(address(), ping, [](std::span<const uint8_t> reply) { return reply.size() == 4; });
  }

  std::filesystem::path dir_;
  ChildProcess process_;
  uint16_t port_ = 0;
  bool ready_ = false;
};

}  // namespace halvern::browser_webrtc::testing
