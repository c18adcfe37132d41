#pragma once

// Shared by the relay's socket tests: a throwaway certificate for the
// loopback addresses and a loop that serves a context until a condition
// holds.
#include <utility>  // before Asio, for g++ 12
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <string>

#include "test-support/ChildProcess.hpp"
#include "test-support/ScratchFolder.hpp"

namespace halvern::peer_link::relay::testing {

// A self-signed P-256 certificate for 127.0.0.1 and ::1, in `folder`.
struct TestCertificate {
  std::string certificateFile;
  std::string privateKeyFile;
  bool ok = false;
};

inline TestCertificate makeTestCertificate(const test_support::ScratchFolder& folder) {
  TestCertificate out{folder.file("cert.pem"), folder.file("key.pem")};
  const auto result = test_support::run(
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-keyout", out.privateKeyFile, "-out", out.certificateFile, "-days", "2", "-subj", "/CN=relay.test",
       "-addext", "subjectAltName=IP:127.0.0.1,IP:::1"});
  out.ok = result.ok();
  return out;
}

// Serves `context` from this thread until `done` holds or `within` passed;
// answers `done()`.
inline bool serveUntil(boost::asio::io_context& context, const std::function<bool()>& done,
                       std::chrono::milliseconds within = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (!done() && std::chrono::steady_clock::now() < until) {
    context.run_one_for(std::chrono::milliseconds(20));
    if (context.stopped()) {
      context.restart();
    }
  }
  return done();
}

}  // namespace halvern::peer_link::relay::testing

namespace halvern::peer_link::relay::testing {

// halvern-relay in a process of its own on `listen`, port `port` (0: any);
// `port` is the bound one once started.
struct RelayProcess {
  test_support::ChildProcess child;
  uint16_t port = 0;
  bool ok = false;
};

inline RelayProcess startRelayProcess(const TestCertificate& certificate, const std::string& listen,
                                      uint16_t port = 0) {
  RelayProcess out;
  test_support::ChildOptions options;
  options.stdoutTo = test_support::ChildOptions::Output::pipe;
  options.stderrTo = test_support::ChildOptions::Output::inherit;
  out.child = test_support::ChildProcess({HALVERN_RELAY_PROGRAM, "--listen", listen, "--https-port",
                                          std::to_string(port), "--probe-port", "0", "--cert",
                                          certificate.certificateFile, "--key", certificate.privateKeyFile},
                                         options);
  if (!out.child.started()) return out;
  const auto line = out.child.readLine(std::chrono::seconds(10));
  const std::string marker = "https port ";
  if (!line || line->find(marker) == std::string::npos) return out;
  out.port = static_cast<uint16_t>(std::stoi(line->substr(line->find(marker) + marker.size())));
  out.ok = true;
  return out;
}

}  // namespace halvern::peer_link::relay::testing
