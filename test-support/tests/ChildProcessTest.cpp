// Child processes, commands and the Python oracle runner against real
// programs (sh, sleep, cat, python3).
#include "test-support/ChildProcess.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "test-support/PythonJsonOracle.hpp"
#include "test-support/ScratchFolder.hpp"

namespace halvern::test_support {
namespace {

using namespace std::chrono_literals;

// Each row runs through a real shell, so quoting and redirection are the shell's own.
TEST(RunTest, ExitCodesOutputAndEnvironment) {
  struct Case {
    const char* name;
    std::string command;
    std::vector<std::string> environment;
    bool captureStderr;
    int exitCode;
    std::string output;
  };
  // An environment entry with an equals sign sets a variable, and a bare name such as HOME removes
  // it. The shell's ${HOME-unset} gives "unset" only for a variable that does not exist, so an
  // empty HOME would fail that row.
  const Case cases[] = {
      {"success", "printf 'a\\nb'", {}, true, 0, "a\nb"},
      {"exit code", "echo out; exit 3", {}, true, 3, "out\n"},
      {"stderr joined", "echo one; echo two >&2", {}, true, 0, "one\ntwo\n"},
      {"stderr dropped", "echo one; echo two >&2", {}, false, 0, "one\n"},
      {"variable set", "printf %s \"$HALVERN_X\"", {"HALVERN_X=set here"}, true, 0, "set here"},
      {"variable removed", "printf %s \"${HOME-unset}\"", {"HOME"}, true, 0, "unset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.environment = c.environment;
    options.captureStderr = c.captureStderr;
    const auto result = runShell(c.command, options);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.output, c.output);
  }
}

TEST(RunTest, LargeInputAndOutputDoNotDeadlock) {
  // More than a pipe holds, both ways at once.
  std::string input;
  // cat writes while it still has input to read. A runner that sent all 200,000 bytes before
  // reading any output would block once both pipes were full.
  for (int i = 0; i < 200'000; ++i) input += static_cast<char>('a' + i % 26);
  RunOptions options;
  options.input = input;
  const auto result = run({"cat"}, options);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, input);
}

TEST(RunTest, TimeoutKillsTheCommand) {
  RunOptions options;
  options.timeout = 300ms;
  const auto start = std::chrono::steady_clock::now();
  const auto result = run({"sleep", "30"}, options);
  EXPECT_TRUE(result.timedOut);
  EXPECT_EQ(result.exitCode, -1);
  // Well under the 30 s sleep, so passing shows that the command was cut off and not waited out,
  // with room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(RunTest, MissingProgramFails) {
  const auto result = run({"/nonexistent/halvern-program"});
  // Only failure is checked, not a particular exit code.
  EXPECT_FALSE(result.ok());
}

TEST(ChildProcessTest, LinesBothWaysThenEndOfFile) {
  ChildOptions options;
  options.pipeStdin = true;
  options.stdoutTo = ChildOptions::Output::pipe;
  ChildProcess child({"cat"}, options);
  ASSERT_TRUE(child.started()) << child.error();
  EXPECT_TRUE(child.writeLine("first"));
  EXPECT_TRUE(child.write("second\nthird-"));
  // End of input makes cat exit, which closes its output and lets the loop below finish before its
  // deadline.
  child.closeStdin();
  std::vector<std::string> lines;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (child.readAvailable(lines) && std::chrono::steady_clock::now() < deadline) {
    // Waits up to 50 ms for more output so that the loop does not spin.
    pollfd p{child.stdoutFd(), POLLIN, 0};
    ::poll(&p, 1, 50);
  }
  // "third-" never got its newline, so it is not handed out as a line even at end of file.
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "second"}));
  const auto status = child.waitFor(10s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

TEST(ChildProcessTest, ReadLineWaitsForWholeLinesAndStopsAtEndOfFile) {
  ChildOptions options;
  options.pipeStdin = true;
  options.stdoutTo = ChildOptions::Output::pipe;
  ChildProcess child({"cat"}, options);
  ASSERT_TRUE(child.started()) << child.error();
  EXPECT_TRUE(child.write("one\ntwo\npart"));
  EXPECT_EQ(child.readLine(10s), "one");
  EXPECT_EQ(child.readLine(10s), "two");
  // An unfinished line is not a line: nothing within the wait.
  EXPECT_EQ(child.readLine(100ms), std::nullopt);
  // The timed-out read above must have kept "part" in the buffer: these three letters and a
  // newline complete it to "partial".
  EXPECT_TRUE(child.writeLine("ial"));
  EXPECT_EQ(child.readLine(10s), "partial");
  child.closeStdin();
  // End of file gives the same empty result as a timeout, so the value alone does not tell the two
  // apart.
  EXPECT_EQ(child.readLine(10s), std::nullopt);
}

TEST(ChildProcessTest, OutputFileAndPassedDescriptor) {
  ScratchFolder dir;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ChildOptions options;
  options.stdoutTo = ChildOptions::Output::file;
  options.outputFile = dir.file("out");
  // The child sees this descriptor as number 3, which is where its second echo writes.
  options.passFd = fds[1];
  ChildProcess child({"/bin/sh", "-c", "echo to-file; echo to-three >&3"}, options);
  // With our write end closed, the read below ends even if the child wrote nothing; otherwise it
  // would block forever.
  close(fds[1]);
  // Once the child has exited, both the file and the pipe hold everything it wrote.
  ASSERT_TRUE(child.waitFor(10s));
  char buffer[64] = {};
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(read(fds[0], buffer, sizeof buffer))), "to-three\n");
  close(fds[0]);
  EXPECT_EQ(readText(dir.file("out")), "to-file\n");
}

TEST(ChildProcessTest, StopEndsTheWholeGroupEvenWhenSigtermIsIgnored) {
  ChildOptions options;
  options.ownProcessGroup = true;
  options.stdoutTo = ChildOptions::Output::pipe;
  // A shell that ignores SIGTERM, with a grandchild of its own.
  ChildProcess child({"/bin/sh", "-c", "trap '' TERM; sleep 60 & echo started; wait"}, options);
  ASSERT_TRUE(child.started());
  // As leader of its own group, the child has a pid that is also the group's id. It is kept here
  // to look the group up after the stop.
  const pid_t group = child.pid();
  // The shell may not have forked its sleep yet, so poll until both processes show up.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (processesInGroup(group).size() < 2 && std::chrono::steady_clock::now() < deadline) ::poll(nullptr, 0, 10);
  EXPECT_EQ(processesInGroup(group).size(), 2u);
  // An ignored signal stays ignored across fork and exec, so SIGTERM ends neither the shell nor
  // its sleep. After the 200 ms grace only SIGKILL is left, which the status below confirms.
  const auto status = child.stop(200ms);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
  EXPECT_FALSE(child.running());
  // The sleep is the shell's child and not ours, so stop cannot reap it and it may stay listed for
  // a moment.
  const auto gone = std::chrono::steady_clock::now() + 10s;
  while (!processesInGroup(group).empty() && std::chrono::steady_clock::now() < gone) ::poll(nullptr, 0, 10);
  EXPECT_TRUE(processesInGroup(group).empty());
}

TEST(ChildProcessTest, DestructionStopsTheChild) {
  pid_t pid = -1;
  {
    ChildProcess child({"sleep", "60"});
    ASSERT_TRUE(child.running());
    pid = child.pid();
  }
  // Signal 0 only asks whether the pid exists. A zombie still counts as existing, so this also
  // shows that the destructor reaped the child.
  EXPECT_NE(kill(pid, 0), 0);
}

TEST(PythonJsonOracleTest, CanonicalAndLooseForms) {
  const std::vector<std::string> ours = {R"({"b":1,"a":"\u00e9/x"})", R"([1,2.5,null])"};
  EXPECT_EQ(runPythonLines(kPythonCanonical, ours),
            (std::vector<std::string>{"{\"a\":\"\xC3\xA9\\/x\",\"b\":1}", "[1,2.5,null]"}));
  const auto loose = runPythonLines(kPythonLoose, ours);
  ASSERT_EQ(loose.size(), 2u);
  EXPECT_EQ(loose[0], R"({"a": "\u00e9/x", "b": 1, "zzUnknown": {"nested": [1, null]}})");
  EXPECT_EQ(loose[1], "[1, 2.5, null]");
}

TEST(PythonJsonOracleTest, AFailingScriptReportsItsError) {
  // SystemExit with a text prints it to standard error and exits with 1; with a number, as in the
  // last check, that number is the exit code.
  const auto result = runPython("import sys\nraise SystemExit('bad input: ' + sys.stdin.read())\n", "xyz");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.errors.find("bad input: xyz"), std::string::npos) << result.errors;
  EXPECT_TRUE(runPythonLines("raise SystemExit(2)\n", {"1"}).empty());
}

}  // namespace
}  // namespace halvern::test_support
