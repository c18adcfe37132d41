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
