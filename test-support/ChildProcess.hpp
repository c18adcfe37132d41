#pragma once

// Child processes for tests: started with posix_spawn, optionally in a
// process group of their own (so helpers they start go with them), with a
// chosen environment, stdin and stdout on pipes or files, waited for with a
// timeout and killed on destruction.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace halvern::test_support {

struct ChildOptions {
  enum class Output {
    discard,  // /dev/null
    inherit,  // the test's own
    file,     // `outputFile`, created or truncated
    pipe,     // read through readAvailable() / readAll()
  };
  // "NAME=value" entries set over this process's environment; "NAME" alone
  // removes NAME.
  std::vector<std::string> environment;
  bool pipeStdin = false;  // otherwise /dev/null
  Output stdoutTo = Output::discard;
  std::filesystem::path outputFile;
  bool stderrToStdout = false;  // otherwise stderr follows `stderrTo`
  Output stderrTo = Output::discard;  // discard or inherit
  int passFd = -1;  // when not -1, given to the child as its descriptor 3
  bool ownProcessGroup = false;  // stop() then ends the whole group
};

// Lifetime: destruction stops the child (SIGTERM, then SIGKILL after
// stop()'s grace) and reaps it. Not thread-safe: one owner at a time.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options = {});
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // False when spawning failed (`error()` says why).
  [[nodiscard]] bool started() const { return pid_ > 0 || exited_; }
  [[nodiscard]] const std::string& error() const { return error_; }
  [[nodiscard]] pid_t pid() const { return pid_; }
  // Not yet reaped (a zombie counts as running until waitFor/stop reap it).
  [[nodiscard]] bool running();

  [[nodiscard]] int stdinFd() const { return stdin_; }
  [[nodiscard]] int stdoutFd() const { return stdout_; }
  // Writes all of `text` to the child's stdin (blocking); false on failure.
  bool write(std::string_view text);
  bool writeLine(const std::string& line) { return write(line + "\n"); }
  void closeStdin();
  // Reads what is waiting on the stdout pipe; complete lines go to `lines`.
  // False at end of file.
  bool readAvailable(std::vector<std::string>& lines);
  // The next line on the stdout pipe, without its newline; nothing when
  // none came within `within` or the child closed its output.
  std::optional<std::string> readLine(std::chrono::milliseconds within);
  // Everything on the stdout pipe until end of file or `timeout`.
  std::string readAll(std::chrono::milliseconds timeout);

  // Waits up to `timeout` for the child to end; its wait status (as
  // waitpid gives it) once it did.
  std::optional<int> waitFor(std::chrono::milliseconds timeout);
  // SIGTERM (to the group when it has one), then SIGKILL after `grace`;
  // reaps the child. The wait status, when it was reaped here.
  std::optional<int> stop(std::chrono::milliseconds grace = std::chrono::seconds(2));
  void signal(int number) const;
  // The wait status once reaped.
  [[nodiscard]] std::optional<int> status() const { return status_; }

 private:
  void closeAll();
  // Whether the child ended (without reaping it), waiting up to `timeout`.
  [[nodiscard]] bool leaderExited(std::chrono::milliseconds timeout) const;

  pid_t pid_ = -1;
  bool group_ = false;
  bool exited_ = false;
  std::optional<int> status_;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string partial_;
  std::string error_;
};

// Processes whose process group is `group` (from /proc), for checking that
// nothing a helper started outlived it.
[[nodiscard]] std::vector<pid_t> processesInGroup(pid_t group);

struct CommandResult {
  int exitCode = -1;  // -1 when killed by a signal, timed out or not started
  bool timedOut = false;
  std::string output;
  [[nodiscard]] bool ok() const { return exitCode == 0; }
};

struct RunOptions {
  std::vector<std::string> environment;  // as in ChildOptions
  std::string input;                     // written to stdin, then closed
  bool captureStderr = true;             // stderr into `output`; otherwise discarded
  std::chrono::milliseconds timeout = std::chrono::seconds(120);
};

// Runs `argv` to its end (killed at the timeout) and collects its output.
CommandResult run(const std::vector<std::string>& argv, const RunOptions& options = {});
// The same through /bin/sh -c, for command lines of our own fixed words and
// temporary paths.
CommandResult runShell(const std::string& command, const RunOptions& options = {});

}  // namespace halvern::test_support
