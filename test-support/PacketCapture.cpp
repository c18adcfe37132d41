/*
 * Runs tshark as a child process and turns its output lines into packet fields, and builds veth
 * pairs with the ip tool. The constructor consumes lines up to the start message, and next() reads
 * on from the same pipe. A failed start shows only in ready(), so check that before next().
 */
#include "test-support/PacketCapture.hpp"

namespace halvern::test_support {

using namespace std::chrono_literals;

PacketCapture::PacketCapture(const std::string& interface, const std::string& filter, const std::string& field) {
  ChildOptions options;
  options.stdoutTo = ChildOptions::Output::pipe;
  // The start message comes on stderr, so both streams have to share the one pipe.
  options.stderrToStdout = true;
  // -l: one line per packet as it comes.
  process_ = ChildProcess({"tshark", "-i", interface, "-l", "-n", "-f", filter, "-T", "fields", "-e", field}, options);
  if (!process_.started()) return;
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto line = process_.readLine(1s);
    if (!line) {
      // A second without a line is tolerated while tshark runs; once it has exited, waiting longer
      // is pointless.
      if (!process_.running()) return;
      continue;
    }
    // dumpcap reports the capture live after tshark named the interface.
    if (line->find("Capture started") != std::string::npos) {
      ready_ = true;
      return;
    }
  }
}

std::optional<std::string> PacketCapture::next(std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The cast truncates, so 0.4 ms left would become 0; the wait is at least 1 ms.
    auto line = process_.readLine(std::max(left, 1ms));
    if (!line) return std::nullopt;
    // tshark's own chatter (stderr joins stdout) is not a field line.
    if (line->empty() || line->find(' ') != std::string::npos) continue;
    return line;
  }
  return std::nullopt;
}

std::optional<std::string> addVethPair(const std::string& a, const std::string& aAddress, const std::string& b,
                                       const std::string& bAddress) {
  RunOptions options;
  options.timeout = 10s;
  const std::vector<std::vector<std::string>> steps{
      {"ip", "link", "add", a, "type", "veth", "peer", "name", b},
      {"ip", "addr", "add", aAddress, "brd", "+", "dev", a},
      {"ip", "addr", "add", bAddress, "brd", "+", "dev", b},
      {"ip", "link", "set", a, "up"},
      {"ip", "link", "set", b, "up"},
  };
  // The first step creates both ends, which the later ones need. A failure ends the sequence
  // without undoing earlier steps, and its text starts like "ip link add: ".
  for (const auto& step : steps) {
    auto result = run(step, options);
    if (!result.ok()) return step[0] + " " + step[1] + " " + step[2] + ": " + result.output;
  }
  return std::nullopt;
}

}  // namespace halvern::test_support
