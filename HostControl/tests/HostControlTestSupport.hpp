#pragma once

// Test support for the control socket tests, kept in one place: child
// processes (spawned with posix_spawn, stdin and stdout as pipes), scratch
// folders, an io_context on a thread of its own, and waiting for client
// events.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HostControl/ControlClient.hpp"
#include "HostControl/FrameCodec.hpp"
#include "HostControl/HostPaths.hpp"
#include "test-support/ChildProcess.hpp"


namespace halvern::host_control::testing {

// A fresh private folder, unique within the run; removed with the object.
class ScratchFolder {
 public:
  explicit ScratchFolder(std::string_view prefix) {
    static int counter = 0;
    // Short, so socket paths stay under the address limit.
    path_ = std::filesystem::path("/tmp") /
            (std::string(prefix) + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
    ::chmod(path_.c_str(), 0700);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::string operator/(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// A child process with pipes to its standard input and output; its standard
// error goes to ours. Killed and reaped with the object. The shared
// child-process helper underneath, with this file's calling shape.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { kill(SIGKILL); }

  bool start(const std::vector<std::string>& argv) {
    test_support::ChildOptions options;
    options.pipeStdin = true;
    options.stdoutTo = test_support::ChildOptions::Output::pipe;
    options.stderrTo = test_support::ChildOptions::Output::inherit;
    process_ = test_support::ChildProcess(argv, options);
    return process_.pid() > 0;
  }

  [[nodiscard]] pid_t pid() const { return process_.pid(); }

  void writeLine(const std::string& line) { (void)process_.writeLine(line); }

  // The next line of output within the time-out, or none (also at its end).
  std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return process_.readLine(timeout);
  }

  // Reads lines until one equals `line`; false on time-out or end.
  bool waitFor(const std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto got = readLine(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
      if (!got) return false;
      if (*got == line) return true;
    }
    return false;
  }

  void kill(int signal) {
    if (process_.pid() > 0 && !process_.status()) {
      process_.signal(signal);
      (void)wait();
    }
  }

  // The exit status (WEXITSTATUS) or −signal; waits for the end.
  int wait() {
    if (!process_.status()) {
      if (process_.pid() <= 0) return -1;
      (void)process_.waitFor(std::chrono::hours(1));
    }
    const auto status = process_.status();
    if (!status) return -1;
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : -WTERMSIG(*status);
  }

 private:
  test_support::ChildProcess process_;
};

// The test peer program built next to the tests.
inline std::string peerProgram() { return HOST_CONTROL_TEST_PEER; }

// An io_context running on a thread of its own until the object goes.
class IoThread {
 public:
  IoThread() : work_(boost::asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
  ~IoThread() { stop(); }
  void stop() {
    work_.reset();
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }
  boost::asio::io_context& io() { return io_; }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
};

// The next client event within the time-out.
inline std::optional<ControlClient::Event> nextEvent(ControlClient& client, boost::asio::io_context& io,
                                                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto promise = std::make_shared<std::promise<std::optional<ControlClient::Event>>>();
  auto future = promise->get_future();
  client.events().asyncNext(io, [promise](std::optional<ControlClient::Event> e) { promise->set_value(std::move(e)); });
  if (future.wait_for(timeout) != std::future_status::ready) return std::nullopt;
  return future.get();
}

// The result of one request, within the time-out.
inline std::optional<ControlResult> sendAndWait(ControlClient& client, ControlRequest request,
                                                std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto promise = std::make_shared<std::promise<ControlResult>>();
  auto future = promise->get_future();
  client.send(std::move(request), [promise](ControlResult r) { promise->set_value(r); });
  if (future.wait_for(timeout) != std::future_status::ready) return std::nullopt;
  return future.get();
}

// Runs /usr/bin/python3 with the script and arguments; its output.
inline std::string runPython(const std::string& script, const std::vector<std::string>& args, int* status = nullptr) {
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", script};
  argv.insert(argv.end(), args.begin(), args.end());
  test_support::RunOptions options;
  options.captureStderr = false;
  const auto result = test_support::run(argv, options);
  if (status) *status = result.exitCode;
  return result.output;
}

// A client socket that speaks raw frames, for driving the server by hand.
class RawClient {
 public:
  explicit RawClient(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto address = socketAddress(path);
    connected_ = fd_ >= 0 && address &&
                 ::connect(fd_, reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) == 0;
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  [[nodiscard]] bool connected() const { return connected_; }
  [[nodiscard]] int fd() const { return fd_; }

  bool sendBytes(base::ByteView bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  bool send(const ClientFrame& frame) {
    auto bytes = FrameCodec::encode(frame);
    return bytes && sendBytes(*bytes);
  }
  bool hello(int64_t version) { return send(ClientFrame{ClientFrame::Hello{version, "menu"}}); }

  // The next body; none on time-out or end of stream (then `ended()`).
  std::optional<base::Bytes> readBody(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto body = reader_.next();
      if (body && *body) return std::move(**body);
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      uint8_t chunk[16384];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) {
        ended_ = true;
        return std::nullopt;
      }
      reader_.append(base::ByteView(chunk, static_cast<size_t>(n)));
    }
  }
  std::optional<AgentFrame> readFrame(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto body = readBody(timeout);
    if (!body) return std::nullopt;
    auto frame = FrameCodec::decodeAgent(*body);
    if (!frame) return std::nullopt;
    return *frame;
  }
  // True when the server closes the stream within the time-out, with no
  // frame before it.
  bool closesWithoutFrame(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto body = readBody(timeout);
    return !body && ended_;
  }
  [[nodiscard]] bool ended() const { return ended_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool ended_ = false;
  FrameReader reader_;
};

// Polls `condition` every 10 ms until it holds or the time-out passes.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

}  // namespace halvern::host_control::testing
