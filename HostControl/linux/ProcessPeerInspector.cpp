/*
 * Answers who is at the other end of a Unix socket, starting from the credentials the kernel keeps
 * for it. User and pid come straight from there; the program is found through the pid's exe link
 * under procRoot_ and hashed with SHA-256. Because a pid can be reused, peerProgram wraps that
 * lookup in a pidfd taken before and tested after. A failed lookup reaches the caller as an empty
 * optional with no reason attached.
 */
#include "HostControl/linux/ProcessPeerInspector.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <memory>

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace halvern::host_control {

namespace {

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::optional<ucred> credentials(int fd) {
  ucred cred{};
  socklen_t length = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred) return std::nullopt;
  return cred;
}

// Signal 0 delivers nothing and only tests whether the process can be signalled; until it has been
// reaped, its pid cannot go to another process. A peer that this process may not signal also
// counts as not alive.
bool stillAlive(int pidfd) {
  return ::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0;
}

std::optional<ProgramDigest> hashFile(int fd) {
  struct MdFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, MdFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer, static_cast<size_t>(n));
  }
  ProgramDigest out{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), out.data(), &length) != 1) return std::nullopt;
  return out;
}

}  // namespace

uid_t ProcessPeerInspector::ownUser() const { return ::geteuid(); }

std::optional<uid_t> ProcessPeerInspector::peerUser(int fd) const {
  auto cred = credentials(fd);
  if (!cred) return std::nullopt;
  return cred->uid;
}

std::optional<pid_t> ProcessPeerInspector::peerPid(int fd) const {
  auto cred = credentials(fd);
  if (!cred || cred->pid < 1) return std::nullopt;
  return cred->pid;
}

std::optional<PeerProgram> ProcessPeerInspector::programOf(pid_t pid) const {
  const std::string exe = procRoot_ + "/" + std::to_string(pid) + "/exe";
  char target[4096];
  const ssize_t n = ::readlink(exe.c_str(), target, sizeof target - 1);
  if (n <= 0) return std::nullopt;
  // Opening the exe link itself, not the path read from it, reaches the file the process is
  // running even after an update has put another file at that path.
  Fd file(::open(exe.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd < 0) return std::nullopt;
  auto digest = hashFile(file.fd);
  if (!digest) return std::nullopt;
  return PeerProgram{pid, std::string(target, static_cast<size_t>(n)), *digest};
}

std::optional<PeerProgram> ProcessPeerInspector::peerProgram(int fd) const {
  auto cred = credentials(fd);
  if (!cred || cred->pid < 1) return std::nullopt;
  int pidfd = -1;
  socklen_t length = sizeof pidfd;
  // Kernels without SO_PEERPIDFD fail here, and the pid from the credentials is pinned instead; if
  // that fails as well, pidfd is -1 and the lookup ends.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) != 0) {
    pidfd = static_cast<int>(::syscall(SYS_pidfd_open, cred->pid, 0));
  }
  Fd pinned(pidfd);
  if (pinned.fd < 0) return std::nullopt;
  auto program = programOf(cred->pid);
  if (!program || !stillAlive(pinned.fd)) return std::nullopt;
  return program;
}

std::optional<std::string> ProcessPeerInspector::runningPath(pid_t pid) const {
  if (pid < 1) return std::nullopt;
  const std::string exe = procRoot_ + "/" + std::to_string(pid) + "/exe";
  char target[4096];
  const ssize_t n = ::readlink(exe.c_str(), target, sizeof target - 1);
  if (n <= 0) return std::nullopt;
  std::string path(target, static_cast<size_t>(n));
  constexpr std::string_view deleted = " (deleted)";
  // Linux adds this suffix once the running file has been unlinked: "/opt/x/agent (deleted)"
  // becomes "/opt/x/agent", which is returned only if something exists there now.
  if (path.ends_with(deleted)) {
    // Replaced by a new file at the same place, or gone.
    path.resize(path.size() - deleted.size());
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  }
  return path;
}

std::optional<PeerProgram> ProcessPeerInspector::ownProgram() const { return programOf(::getpid()); }

}  // namespace halvern::host_control
