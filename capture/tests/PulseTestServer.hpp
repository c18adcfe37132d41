/*
 * The constructor starts the daemon and polls for its native socket; ok() turns true once that
 * socket exists, so check it before using server() or run(). The folder made at the start is
 * shared by all later steps: it holds the socket, the pid file that stop() reads, and the clients'
 * environment.
 */
#pragma once

// Test helper: a private PulseAudio server with one null sink, in a runtime
// folder of its own (0700), stopped on destruction.

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "capture/tests/X11TestServer.hpp"

namespace halvern::capture::testing {

class PulseTestServer {
 public:
  explicit PulseTestServer(const std::string& sinkName = "halverntest") : sink_(sinkName) {
    // mkdtemp writes the final name into this string. If it fails, `runtime_` stays empty and both
    // stop() and the destructor leave the file system alone.
    std::string pattern = ::testing::TempDir() + "/pulse-XXXXXX";
    if (!mkdtemp(pattern.data())) return;
    runtime_ = pattern;
    chmod(runtime_.c_str(), 0700);
    const std::string env = "XDG_RUNTIME_DIR=" + runtime_ + " HOME=" + runtime_ + " ";
    // With -n no default script is loaded, so the server has just the modules named here.
    const std::string command = env +
                                "pulseaudio -n --daemonize=yes --exit-idle-time=-1 --disallow-exit "
                                "--load=module-native-protocol-unix "
                                "--load='module-null-sink sink_name=" +
                                sink_ + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return;
    const auto socket = std::filesystem::path(runtime_) / "pulse" / "native";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (std::filesystem::exists(socket)) {
        ok_ = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  PulseTestServer(const PulseTestServer&) = delete;
  PulseTestServer& operator=(const PulseTestServer&) = delete;
  ~PulseTestServer() {
    stop();
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    if (!runtime_.empty()) std::filesystem::remove_all(runtime_, ec);
  }
  // Ends the server (its clients see the connection fail).
  void stop() {
    if (runtime_.empty()) return;
    std::ifstream pidFile(std::filesystem::path(runtime_) / "pulse" / "pid");
    pid_t pid = 0;
    // kill() takes 0 and negative numbers as process groups, hence the test for a positive pid.
    if (pidFile >> pid && pid > 0) {
      kill(pid, SIGTERM);
      // Signal 0 just asks whether the process exists; the wait ends after about 2 s (200 × 10
      // ms).
      for (int i = 0; i < 200 && kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] std::string server() const { return "unix:" + runtime_ + "/pulse/native"; }
  [[nodiscard]] const std::string& sink() const { return sink_; }
  // Runs a client (paplay, pactl) against this server.
  int run(const std::string& command) const {
    return std::system(("XDG_RUNTIME_DIR=" + runtime_ + " HOME=" + runtime_ + " PULSE_SERVER=" + server() + " " +
                        command + " >/dev/null 2>&1")
                           .c_str());
  }

 private:
  std::string sink_;
  std::string runtime_;
  bool ok_ = false;
};

}  // namespace halvern::capture::testing
