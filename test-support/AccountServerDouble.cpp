/*
 * Runs a Python server script as a child process and drives it over a line-based JSON control
 * channel: one command line goes to its stdin, one answer line comes back on its stdout. The
 * constructor spawns the script and reads its first line for the port and the CA file. The named
 * shorthands all build a command and pass it to call(), which writes it and then waits for the
 * matching answer, so commands and answers stay in step only while each command is sent this way.
 */
#include "test-support/AccountServerDouble.hpp"

#include <cstdio>

namespace halvern::test_support {

AccountServerDouble::AccountServerDouble(Certificate cert) {
  if (!dir_.ok()) {
    fail("no scratch folder for the account-server double");
    return;
  }
  // Indexed by the Certificate value, so the order must match the enum. Certificate::none is 4 and
  // picks the last entry: the script still gets a valid --cert value next to --plain.
  static constexpr const char* certName[] = {"good", "expired", "wronghost", "untrusted", "good"};
  plain_ = cert == Certificate::none;
  std::vector<std::string> args = {"/usr/bin/python3",
                                   std::string(HALVERN_SOURCE_DIR) + "/tools/account-server/account_server.py",
                                   "--dir",
                                   dir_.path().string(),
                                   "--cert",
                                   certName[static_cast<int>(cert)],
                                   "--root-seed",
                                   std::string(kTestTicketRootSeed)};
  if (plain_) args.emplace_back("--plain");
  ChildOptions options;
  // Commands travel on stdin and answers on stdout; stderr stays with the test, so its text cannot
  // be read as an answer.
  options.pipeStdin = true;
  options.stdoutTo = ChildOptions::Output::pipe;
  options.stderrTo = ChildOptions::Output::inherit;
  child_ = ChildProcess(args, options);
  if (!child_.started()) {
    fail("could not start the account-server double: " + child_.error());
    return;
  }
  // The greeting has to be consumed before the first call(), which would otherwise take it for its
  // own answer. A missing or unparsable line gives an empty object, so the port falls back to 0.
  const base::Json hello = readAnswer(std::chrono::seconds(20));
  port_ = hello.value("port", 0);
  caFile_ = hello.value("ca", std::string());
  if (port_ == 0) fail("the account-server double did not start");
}

AccountServerDouble::~AccountServerDouble() {
  if (!child_.started()) return;
  child_.closeStdin();  // end of input stops the double
  if (!child_.waitFor(std::chrono::seconds(5))) child_.stop(std::chrono::milliseconds(500));
}

base::Json AccountServerDouble::call(const base::Json& command) {
  if (!child_.started() || !child_.writeLine(command.dump())) {
    fail("control write: " + command.dump());
    return base::Json::object();
  }
  base::Json answer = readAnswer(std::chrono::seconds(10));
  // An empty object has no "ok" either, so a timeout leaves two entries in failures_: one from
  // readAnswer() and this one.
  if (!answer.value("ok", false)) fail("refused: " + command.dump() + " -> " + answer.dump());
  return answer;
}

base::Json AccountServerDouble::readAnswer(std::chrono::milliseconds within) {
  const auto line = child_.readLine(within);
  if (!line) {
    fail("no answer from the account-server double");
    return base::Json::object();
  }
  // The false turns parse exceptions off. Text that is not JSON becomes an empty object without a
  // failure recorded here; the caller notices the absent fields.
  auto parsed = base::Json::parse(*line, nullptr, false);
  return parsed.is_discarded() ? base::Json::object() : parsed;
}

void AccountServerDouble::fail(std::string what) {
  std::fprintf(stderr, "account-server double: %s\n", what.c_str());
  failures_.push_back(std::move(what));
}

void AccountServerDouble::addAccount(const std::string& email, const std::string& password, const std::string& id) {
  call({{"op", "account"}, {"email", email}, {"password", password}, {"id", id}});
}
void AccountServerDouble::force(const std::string& path, int status, const std::string& body, int count) {
  call({{"op", "force"}, {"path", path}, {"status", status}, {"body", body}, {"count", count}});
}
void AccountServerDouble::hang(const std::string& path) { call({{"op", "force"}, {"path", path}, {"hang", true}}); }
void AccountServerDouble::reply(const std::string& path, int status, const std::string& body) {
  call({{"op", "reply"}, {"path", path}, {"status", status}, {"body", body}});
}
base::Json AccountServerDouble::newMac() { return call({{"op", "newMac"}}); }
void AccountServerDouble::inject(const base::Json& message) { call({{"op", "inject"}, {"message", message}}); }
void AccountServerDouble::answerPings(bool on) { call({{"op", "pongs"}, {"on", on}}); }
std::vector<base::Json> AccountServerDouble::received() {
  const base::Json answer = call({{"op", "received"}});
  // A failed call also ends as an empty list; failures() tells it apart from no messages.
  return answer.contains("messages") ? answer["messages"].get<std::vector<base::Json>>() : std::vector<base::Json>{};
}
std::vector<base::Json> AccountServerDouble::requests() {
  const base::Json answer = call({{"op", "requests"}});
  return answer.contains("requests") ? answer["requests"].get<std::vector<base::Json>>() : std::vector<base::Json>{};
}

}  // namespace halvern::test_support
