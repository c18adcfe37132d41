/*
 * Spawns child processes, talks to them over pipes and makes sure they are reaped. The constructor
 * turns the options into spawn attributes and keeps the parent's pipe ends; stdout is
 * non-blocking, and the readers share partial_, which holds text read but not yet handed out.
 * waitFor() is the one place that reaps: it stores the status and clears pid_, after which
 * signal() and stop() send nothing. run() builds on the class to feed input and collect output
 * under one deadline.
 */
#include "test-support/ChildProcess.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <utility>

extern char** environ;

namespace halvern::test_support {
namespace {

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline) {
  // Rounds down to whole milliseconds, so 0.9 ms left counts as 0. It is never negative, because
  // poll() would take a negative timeout as "wait forever".
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// This process's environment with `changes` applied.
std::vector<std::string> environmentWith(const std::vector<std::string>& changes) {
  std::vector<std::string> result;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) result.emplace_back(*e);
  for (const auto& change : changes) {
    const auto eq = change.find('=');
    const std::string name = change.substr(0, eq);
    // The "=" is part of the comparison: a change to PATH drops "PATH=/bin" but keeps "PATHEXT=x".
    // Without "=" in the change, name is the whole entry and nothing is added back.
    std::erase_if(result, [&](const std::string& entry) { return entry.compare(0, name.size() + 1, name + "=") == 0; });
    if (eq != std::string::npos) result.push_back(change);
  }
  return result;
}

// The null-terminated array that exec expects. The pointers lead into `strings`, which must stay
// alive and unchanged until the spawn call returns.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options) {
  if (argv.empty()) {
    error_ = "no program";
    return;
  }
  // -1 marks a pipe that was not asked for; the clean-up below tests for it.
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  // A child that ends early must not take the test with it through SIGPIPE
  // on our next write: the write fails instead.
  if (options.pipeStdin) ::signal(SIGPIPE, SIG_IGN);
  // Close-on-exec keeps the original pipe ends out of the child, which gets only the copies made
  // by dup2. A child holding the write end of its own stdin would never see end of input.
  if (options.pipeStdin && pipe2(in, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  if (options.stdoutTo == ChildOptions::Output::pipe && pipe2(out, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    if (in[0] >= 0) close(in[0]), close(in[1]);
    return;
  }
  // The child carries out these actions in the order they are added here.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.pipeStdin) {
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  switch (options.stdoutTo) {
    case ChildOptions::Output::discard:
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      break;
    case ChildOptions::Output::inherit:
      break;
    case ChildOptions::Output::file:
      posix_spawn_file_actions_addopen(&actions, 1, options.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      break;
    case ChildOptions::Output::pipe:
      posix_spawn_file_actions_adddup2(&actions, out[1], 1);
      break;
  }
  if (options.stderrToStdout) {
    // Has to come after the stdout action: it copies whatever descriptor 1 is by then.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else if (options.stderrTo != ChildOptions::Output::inherit) {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // dup2 clears close-on-exec on the child's copy.
  if (options.passFd >= 0) posix_spawn_file_actions_adddup2(&actions, options.passFd, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.ownProcessGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 means a new group whose id is the child's pid, which is why signal() and stop() can
    // address it as -pid_.
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so without this the child would inherit the
  // SIGPIPE setting made above.
  for (int s : {SIGTERM, SIGINT, SIGPIPE, SIGCHLD, SIGHUP}) sigaddset(&defaults, s);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, flags);

  std::vector<std::string> args = argv;
  std::vector<std::string> env = environmentWith(options.environment);
  auto argp = pointers(args);
  auto envp = pointers(env);
  // Returns the error number itself, hence strerror(rc) and not errno below.
  const int rc = posix_spawnp(&pid_, argp[0], &actions, &attributes, argp.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends must be closed here too: while this process held out[1], reading stdout would
  // never reach end of file.
  if (in[0] >= 0) close(in[0]);
  if (out[1] >= 0) close(out[1]);
  if (rc != 0) {
    pid_ = -1;
    error_ = "spawning " + argv[0] + ": " + std::strerror(rc);
    if (in[1] >= 0) close(in[1]);
    if (out[0] >= 0) close(out[0]);
    return;
  }
  group_ = options.ownProcessGroup;
  stdin_ = in[1];
  stdout_ = out[0];
  // Lets the readers drain until EAGAIN and keep their own deadlines. stdin stays blocking, as
  // write() expects.
  if (stdout_ >= 0) fcntl(stdout_, F_SETFL, O_NONBLOCK);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child held so far is ended before its fields are overwritten. The source is left with -1
    // for pid and descriptors, so its destructor touches nothing.
    stop();
    closeAll();
    pid_ = std::exchange(other.pid_, -1);
    group_ = other.group_;
    exited_ = std::exchange(other.exited_, false);
    status_ = std::exchange(other.status_, std::nullopt);
    stdin_ = std::exchange(other.stdin_, -1);
    stdout_ = std::exchange(other.stdout_, -1);
    partial_ = std::move(other.partial_);
    error_ = std::move(other.error_);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  stop();
  closeAll();
}

void ChildProcess::closeAll() {
  if (stdin_ >= 0) close(stdin_);
  if (stdout_ >= 0) close(stdout_);
  stdin_ = stdout_ = -1;
}

// The zero wait reaps a child that has ended, so this call can change the state and store the
// status.
bool ChildProcess::running() { return pid_ > 0 && !waitFor(std::chrono::milliseconds(0)); }

bool ChildProcess::write(std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    // May take only part of the text, so the loop goes on from `done`. When the child has closed
    // its end this fails with EPIPE and the caller gets false.
    const ssize_t n = ::write(stdin_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void ChildProcess::closeStdin() {
  if (stdin_ >= 0) close(stdin_);
  stdin_ = -1;
}

bool ChildProcess::readAvailable(std::vector<std::string>& lines) {
  if (stdout_ < 0) return false;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(stdout_, buffer, sizeof buffer);
    if (n == 0) return false;
    // EAGAIN means the pipe is empty for now, not ended.
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    partial_.append(buffer, static_cast<size_t>(n));
    size_t nl;
    // "a\nb" delivers "a" and keeps "b" in partial_ until its newline arrives; at end of file an
    // unfinished line stays there.
    while ((nl = partial_.find('\n')) != std::string::npos) {
      lines.push_back(partial_.substr(0, nl));
      partial_.erase(0, nl + 1);
    }
  }
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds within) {
  const auto deadline = Clock::now() + within;
  for (;;) {
    // Looks at the buffer before the clock, since one read can bring several lines; a buffered
    // line is returned even when `within` is zero.
    if (const size_t nl = partial_.find('\n'); nl != std::string::npos) {
      std::string line = partial_.substr(0, nl);
      partial_.erase(0, nl + 1);
      return line;
    }
    if (stdout_ < 0) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd ready{stdout_, POLLIN, 0};
    // After a timeout the read below gives EAGAIN, and the next round ends at the check of `left`.
    if (poll(&ready, 1, static_cast<int>(left)) < 0 && errno != EINTR) return std::nullopt;
    char buffer[4096];
    const ssize_t n = read(stdout_, buffer, sizeof buffer);
    if (n == 0) return std::nullopt;
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return std::nullopt;
    }
    partial_.append(buffer, static_cast<size_t>(n));
  }
}

std::string ChildProcess::readAll(std::chrono::milliseconds timeout) {
  // Starts with what earlier line reads left over, so no text is lost when the two are mixed.
  std::string out = std::exchange(partial_, std::string());
  if (stdout_ < 0) return out;
  const auto deadline = Clock::now() + timeout;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(stdout_, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) break;
    const int wait = remainingMs(deadline);
    if (wait == 0) break;
    pollfd p{stdout_, POLLIN, 0};
    ::poll(&p, 1, wait);
  }
  return out;
}

std::optional<int> ChildProcess::waitFor(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t got = waitpid(pid_, &status, WNOHANG);
    // ECHILD means there is no such child left to wait for; its real status is unknown, so -1 is
    // stored.
    if (got == pid_ || (got < 0 && errno == ECHILD)) {
      status_ = got == pid_ ? status : -1;
      exited_ = true;
      // The pid may be reused once reaped, so it must not be signalled again; exited_ keeps
      // started() true.
      pid_ = -1;
      return status_;
    }
    const int wait = remainingMs(deadline);
    if (wait == 0) return std::nullopt;
    ::poll(nullptr, 0, std::min(wait, 10));
  }
}

void ChildProcess::signal(int number) const {
  if (pid_ <= 0) return;
  ::kill(group_ ? -pid_ : pid_, number);
}

std::optional<int> ChildProcess::stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return status_;
  if (!group_) {
    signal(SIGTERM);
    auto status = waitFor(grace);
    if (!status) {
      signal(SIGKILL);
      status = waitFor(std::chrono::seconds(10));
    }
    return status;
  }
  // The leader stays unreaped (so its group id cannot be reused) until
  // whatever it left behind in its group has been killed too.
  signal(SIGTERM);
  // Waiting through waitFor() here would reap the leader too early.
  if (!leaderExited(grace)) {
    signal(SIGKILL);
    (void)leaderExited(std::chrono::seconds(10));
  }
  ::kill(-pid_, SIGKILL);
  return waitFor(std::chrono::seconds(10));
}

bool ChildProcess::leaderExited(std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Zeroed because with WNOHANG waitid also returns 0 when nothing has ended; si_pid then stays
    // 0. WNOWAIT leaves the child for waitFor() to reap.
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
    if (info.si_pid == pid_) return true;
    const int wait = remainingMs(deadline);
    if (wait == 0) return false;
    ::poll(nullptr, 0, std::min(wait, 10));
  }
}

std::vector<pid_t> processesInGroup(pid_t group) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* entry = readdir(proc)) {
    // Names that are not numbers, such as "self", give 0 and are skipped.
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // pid (comm) state ppid pgrp ...; comm may hold spaces and parentheses.
    const auto close = text.rfind(')');
    // Also the way out for a process that vanished after the listing, whose text is empty. For "42
    // (a) b) S 1 40" the last parenthesis leaves " S 1 40": state S, parent 1, group 40.
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    int pgrp = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d %d", &state, &parent, &pgrp) != 3) continue;
    // Zombies and dead entries no longer run, so they do not count.
    if (pgrp == group && state != 'Z' && state != 'X') found.push_back(pid);
  }
  closedir(proc);
  return found;
}

CommandResult run(const std::vector<std::string>& argv, const RunOptions& options) {
  CommandResult result;
  ChildOptions child;
  child.environment = options.environment;
  child.pipeStdin = true;
  child.stdoutTo = ChildOptions::Output::pipe;
  child.stderrToStdout = options.captureStderr;
  ChildProcess process(argv, child);
  if (!process.started()) {
    result.output = process.error();
    return result;
  }
  const auto deadline = Clock::now() + options.timeout;
  // Feed stdin and drain stdout together, so neither pipe fills up.
  size_t written = 0;
  bool inputOpen = !options.input.empty();
  if (inputOpen) {
    // A blocking write of a large input could stall while the child waits for its full stdout to
    // be drained.
    fcntl(process.stdinFd(), F_SETFL, O_NONBLOCK);
  } else {
    process.closeStdin();
  }
  char buffer[65536];
  bool outputOpen = true;
  // End of file comes only when every holder of the write end has closed it, so a background
  // process that inherited stdout keeps this loop going until the deadline.
  while (outputOpen) {
    const int wait = remainingMs(deadline);
    if (wait == 0) {
      result.timedOut = true;
      break;
    }
    // poll() skips a negative descriptor, so finished input no longer wakes the loop.
    pollfd fds[2] = {{process.stdoutFd(), POLLIN, 0}, {inputOpen ? process.stdinFd() : -1, POLLOUT, 0}};
    ::poll(fds, 2, std::min(wait, 100));
    for (;;) {
      const ssize_t n = read(process.stdoutFd(), buffer, sizeof buffer);
      if (n > 0) {
        result.output.append(buffer, static_cast<size_t>(n));
        continue;
      }
      if (n == 0) outputOpen = false;
      break;
    }
    while (inputOpen) {
      const ssize_t n = ::write(process.stdinFd(), options.input.data() + written, options.input.size() - written);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
      if (n <= 0) {
        // The child stopped reading; the rest of the input is dropped, but its output is still
        // collected.
        inputOpen = false;
      } else {
        written += static_cast<size_t>(n);
        inputOpen = written < options.input.size();
      }
      // Closing is what tells the child that its input is complete.
      if (!inputOpen) process.closeStdin();
    }
  }
  // Closed output does not mean the child has ended, so it gets the remaining time plus one second
  // to exit.
  const auto status = result.timedOut ? process.stop(std::chrono::milliseconds(200))
                                      : process.waitFor(std::chrono::milliseconds(remainingMs(deadline) + 1000));
  if (!status) {
    process.stop(std::chrono::milliseconds(200));
    result.timedOut = true;
  }
  // A child killed by a signal keeps the default exit code of -1, with timedOut false.
  if (!result.timedOut && status && WIFEXITED(*status)) result.exitCode = WEXITSTATUS(*status);
  return result;
}

CommandResult runShell(const std::string& command, const RunOptions& options) {
  return run({"/bin/sh", "-c", command}, options);
}

}  // namespace halvern::test_support
