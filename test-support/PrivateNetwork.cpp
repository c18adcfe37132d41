/*
 * Moves the caller into a new network namespace, and installs and launches the node tooling that
 * drives the browser there. The npm install needs the outer network, which unshare() takes away,
 * so prepareChromiumNetwork() installs first and goes no further if that fails. Scripts started
 * afterwards inherit the namespace.
 */
#include "test-support/PrivateNetwork.hpp"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace halvern::test_support {

std::optional<std::string> enterPrivateNetwork() {
  // Needs CAP_SYS_ADMIN. unshare() acts on the calling thread; threads already running stay in the
  // old namespace.
  if (unshare(CLONE_NEWNET) != 0) return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("socket: ") + std::strerror(errno);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  // The current flags are read first, so that IFF_UP is added to them instead of replacing them.
  bool ok = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  ok = ok && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  // Saved before close(), which may overwrite errno.
  const int err = errno;
  close(fd);
  if (!ok) return std::string("bringing lo up: ") + std::strerror(err);
  return std::nullopt;
}

std::filesystem::path browserToolsDir() { return std::filesystem::path(HALVERN_SOURCE_DIR) / "test-support" / "browser"; }

std::optional<std::string> installPlaywright() {
  const auto dir = browserToolsDir();
  // One installer at a time (tests and benchmarks may start together).
  const int lock = open((dir / ".install.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) return std::string("install lock: ") + std::strerror(errno);
  flock(lock, LOCK_EX);
  std::optional<std::string> error;
  // Tested with the lock held: a process that waited while another one installed finds
  // package.json here and skips npm.
  if (!std::filesystem::exists(dir / "node_modules" / "playwright-core" / "package.json")) {
    RunOptions options;
    options.timeout = std::chrono::minutes(5);
    const auto result = runShell("cd '" + dir.string() + "' && npm ci --no-audit --no-fund", options);
    if (!result.ok()) error = "npm ci in " + dir.string() + " failed: " + result.output;
  }
  flock(lock, LOCK_UN);
  close(lock);
  return error;
}

std::optional<std::string> prepareChromiumNetwork() {
  if (auto error = installPlaywright()) return error;
  return enterPrivateNetwork();
}

ChildProcess startNodeScript(const std::filesystem::path& script, const std::vector<std::string>& arguments) {
  const auto dir = browserToolsDir();
  ChildOptions options;
  // Two search folders, separated by a colon: node_modules for the installed package and the tools
  // folder itself for lines.js.
  options.environment = {"NODE_PATH=" + (dir / "node_modules").string() + ":" + dir.string()};
  options.pipeStdin = true;
  options.stdoutTo = ChildOptions::Output::pipe;
  options.stderrTo = ChildOptions::Output::inherit;
  options.ownProcessGroup = true;
  std::vector<std::string> argv = {"node", script.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return ChildProcess(argv, options);
}

}  // namespace halvern::test_support
