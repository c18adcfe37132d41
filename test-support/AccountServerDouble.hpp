#pragma once

// The account-server double (tools/account-server/) as a child process.
// Every test that needs an account server starts it through this class. The
// double serves HTTPS (with Certificate::none plain HTTP) on 127.0.0.1 with a
// certificate authority of its own (its PEM file is `caFile()`); `call()`
// sends it one control command and waits for its one-line answer. Problems (no start, no answer, a refused
// command) are written to standard error and kept in `failures()`; a test
// sees them as `port() == 0` or as an answer without "ok".

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/Json.hpp"
#include "test-support/ChildProcess.hpp"
#include "test-support/ScratchFolder.hpp"

namespace halvern::test_support {

// The private seed of the ticket-key root that test builds carry built in;
// it exists only in test code.
inline constexpr std::string_view kTestTicketRootSeed =
    "714aa31625066b01691b52a760399d679ac74a2485fec6d0ecbc0b4b6c778348";

// Not thread-safe: one owner at a time.
class AccountServerDouble {
 public:
  // Which certificate the server presents; `none` serves plain HTTP and ws.
  enum class Certificate { good, expired, wronghost, untrusted, none };

  explicit AccountServerDouble(Certificate cert = Certificate::good);
  AccountServerDouble(const AccountServerDouble&) = delete;
  AccountServerDouble& operator=(const AccountServerDouble&) = delete;
  // Closes its input (which stops the double) and reaps it.
  ~AccountServerDouble();

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] const std::string& caFile() const { return caFile_; }
  [[nodiscard]] std::string baseURL(const std::string& host = "127.0.0.1") const {
    return (plain_ ? "http://" : "https://") + host + ":" + std::to_string(port_);
  }
  [[nodiscard]] const std::vector<std::string>& failures() const { return failures_; }

  // One control command; the answer, or an empty object (and a failure).
  base::Json call(const base::Json& command);

  // Shorthands for the common hooks.
  void addAccount(const std::string& email, const std::string& password, const std::string& id);
  void force(const std::string& path, int status, const std::string& body = "", int count = 1);
  void hang(const std::string& path);
  void reply(const std::string& path, int status, const std::string& body);
  // A Mac registered without an account sign-in: {"macID", "macToken"}.
  base::Json newMac();
  // Sends a message to every open WebSocket of the agent.
  void inject(const base::Json& message);
  // Whether pings on the WebSocket are answered.
  void answerPings(bool on);
  // Every WebSocket message the agent sent, in order.
  [[nodiscard]] std::vector<base::Json> received();
  // Every HTTP request the double saw, in order: method, path, headers, body.
  [[nodiscard]] std::vector<base::Json> requests();

 private:
  base::Json readAnswer(std::chrono::milliseconds within);
  void fail(std::string what);

  ScratchFolder dir_{"halvern-account-double"};
  ChildProcess child_;
  int port_ = 0;
  bool plain_ = false;
  std::string caFile_;
  std::vector<std::string> failures_;
};

}  // namespace halvern::test_support
