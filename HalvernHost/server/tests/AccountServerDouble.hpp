#pragma once

// Test support: the account-server double (tools/account-server/) as a child
// process. Every test that needs a server starts it through this class. The
// double serves HTTPS on 127.0.0.1 with a certificate authority of its own
// (its PEM file is `caFile()`); `call()` sends it one control command and
// waits for its one-line answer.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "HalvernHost/server/tests/TestTicketRoot.hpp"
#include "base/Json.hpp"

extern char** environ;

namespace halvern::halvern_host::server::testing {

class AccountServerDouble {
 public:
  // Which certificate the server presents.
  enum class Certificate { good, expired, wronghost, untrusted };

  explicit AccountServerDouble(Certificate cert = Certificate::good) {
    namespace fs = std::filesystem;
    static int counter = 0;
    dir_ = fs::path(::testing::TempDir()) / ("account-double-" + std::to_string(::getpid()) + "-" +
                                             std::to_string(counter++));
    fs::create_directories(dir_);
    int toChild[2], fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    const std::string script = std::string(HALVERN_SOURCE_DIR) + "/tools/account-server/account_server.py";
    const char* certName[] = {"good", "expired", "wronghost", "untrusted"};
    std::vector<std::string> args = {"/usr/bin/python3", script, "--dir", dir_.string(), "--cert",
                                     certName[static_cast<int>(cert)], "--root-seed", std::string(kTestRootSeed)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
    if (rc != 0) {
      pid_ = -1;
      ADD_FAILURE() << "could not start the account-server double";
      return;
    }
    const base::Json hello = readLine(std::chrono::seconds(20));
    port_ = hello.value("port", 0);
    caFile_ = hello.value("ca", std::string());
    EXPECT_NE(port_, 0) << "the account-server double did not start";
  }

  AccountServerDouble(const AccountServerDouble&) = delete;
  AccountServerDouble& operator=(const AccountServerDouble&) = delete;

  ~AccountServerDouble() {
    if (in_ >= 0) ::close(in_);  // end of input stops the double
    if (pid_ > 0) {
      int status = 0;
      for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) ::usleep(50'000);
      if (::waitpid(pid_, &status, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
    }
    if (out_ >= 0) ::close(out_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] const std::string& caFile() const { return caFile_; }
  [[nodiscard]] std::string baseURL(const std::string& host = "127.0.0.1") const {
    return "https://" + host + ":" + std::to_string(port_);
  }

  // One control command; the answer, or an empty object and a test failure.
  base::Json call(const base::Json& command) {
    const std::string line = command.dump() + "\n";
    if (::write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      ADD_FAILURE() << "control write";
      return base::Json::object();
    }
    base::Json answer = readLine(std::chrono::seconds(10));
    EXPECT_TRUE(answer.value("ok", false)) << command.dump();
    return answer;
  }

  // Shorthands for the common hooks.
  void addAccount(const std::string& email, const std::string& password, const std::string& id) {
    call({{"op", "account"}, {"email", email}, {"password", password}, {"id", id}});
  }
  void force(const std::string& path, int status, const std::string& body = "", int count = 1) {
    call({{"op", "force"}, {"path", path}, {"status", status}, {"body", body}, {"count", count}});
  }
  void hang(const std::string& path) { call({{"op", "force"}, {"path", path}, {"hang", true}}); }
  void reply(const std::string& path, int status, const std::string& body) {
    call({{"op", "reply"}, {"path", path}, {"status", status}, {"body", body}});
  }
  // A Mac registered without an account sign-in: {"macID", "macToken"}.
  base::Json newMac() { return call({{"op", "newMac"}}); }
  // Sends a message to every open WebSocket of the agent.
  void inject(const base::Json& message) { call({{"op", "inject"}, {"message", message}}); }
  // Whether pings on the WebSocket are answered.
  void answerPings(bool on) { call({{"op", "pongs"}, {"on", on}}); }
  // Every WebSocket message the agent sent, in order.
  [[nodiscard]] std::vector<base::Json> received() {
    const base::Json answer = call({{"op", "received"}});
    return answer.contains("messages") ? answer["messages"].get<std::vector<base::Json>>() : std::vector<base::Json>{};
  }
  // Every HTTP request the double saw, in order: method, path, headers, body.
  [[nodiscard]] std::vector<base::Json> requests() {
    const base::Json answer = call({{"op", "requests"}});
    return answer.contains("requests") ? answer["requests"].get<std::vector<base::Json>>() : std::vector<base::Json>{};
  }

 private:
  base::Json readLine(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      const size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        const std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        auto parsed = base::Json::parse(line, nullptr, false);
        return parsed.is_discarded() ? base::Json::object() : parsed;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char chunk[4096];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) break;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
    ADD_FAILURE() << "no answer from the account-server double";
    return base::Json::object();
  }

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  int port_ = 0;
  std::string caFile_;
  std::string buffer_;
};

}  // namespace halvern::halvern_host::server::testing
