/*
 * Launches a daemonized PulseAudio whose files live in the scratch folder, and finds it again
 * through them. The appearance of its socket marks it as ready, and its pid file names the process
 * to signal. No child handle is kept, so stop() depends on that pid file.
 */
#include "test-support/PulseTestServer.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "test-support/ChildProcess.hpp"

namespace halvern::test_support {

PulseTestServer::PulseTestServer(const std::string& sinkName) : sink_(sinkName) {
  if (!runtime_.ok()) return;
  const std::string dir = runtime_.path().string();
  RunOptions options;
  // Both point into the scratch folder, so the socket and the pid file land under pulse/ there,
  // where the wait below and pid() look.
  options.environment = {"XDG_RUNTIME_DIR=" + dir, "HOME=" + dir};
  // It daemonizes: the command returns once the server runs on its own
  // (its output goes nowhere, so no pipe stays open behind it).
  const auto started = runShell(
      "pulseaudio -n --daemonize=yes --exit-idle-time=-1 --disallow-exit --load=module-native-protocol-unix "
      "--load='module-null-sink sink_name=" + sink_ + "' >/dev/null 2>&1",
      options);
  if (!started.ok()) return;
  const auto socket = runtime_.path() / "pulse" / "native";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(socket)) {
      ok_ = true;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

PulseTestServer::~PulseTestServer() { stop(); }

int PulseTestServer::pid() const {
  std::ifstream pidFile(runtime_.path() / "pulse" / "pid");
  int pid = 0;
  // A missing or unparsable file gives 0, which stop() takes as nothing to end.
  return pidFile >> pid ? pid : 0;
}

void PulseTestServer::stop() {
  const int server = pid();
  // kill() with pid 0 would signal the test's own process group.
  if (server <= 0) return;
  kill(server, SIGTERM);
  // Signal 0 only tests that the process exists. The wait is at most 200 x 10 ms = 2 s, and the
  // destructor goes through it before the runtime folder is removed.
  for (int i = 0; i < 200 && kill(server, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

std::string PulseTestServer::server() const { return "unix:" + runtime_.path().string() + "/pulse/native"; }

int PulseTestServer::run(const std::string& command) const {
  const std::string dir = runtime_.path().string();
  RunOptions options;
  options.environment = {"XDG_RUNTIME_DIR=" + dir, "HOME=" + dir, "PULSE_SERVER=" + server()};
  return runShell(command, options).exitCode;
}

}  // namespace halvern::test_support
