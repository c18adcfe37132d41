#pragma once

// A private PulseAudio server with one null sink, in a runtime folder of
// its own (0700), stopped on destruction.

#include <string>

#include "test-support/ScratchFolder.hpp"

namespace halvern::test_support {

class PulseTestServer {
 public:
  explicit PulseTestServer(const std::string& sinkName = "halverntest");
  PulseTestServer(const PulseTestServer&) = delete;
  PulseTestServer& operator=(const PulseTestServer&) = delete;
  ~PulseTestServer();

  // Ends the server (its clients see the connection fail).
  void stop();

  [[nodiscard]] bool ok() const { return ok_; }
  // The PULSE_SERVER value of this server.
  [[nodiscard]] std::string server() const;
  [[nodiscard]] const std::string& sink() const { return sink_; }
  // The server's process id, 0 when it is not known.
  [[nodiscard]] int pid() const;
  // Runs a client (paplay, pactl) against this server; its exit code.
  int run(const std::string& command) const;

 private:
  std::string sink_;
  ScratchFolder runtime_{"halvern-pulse"};
  bool ok_ = false;
};

}  // namespace halvern::test_support
