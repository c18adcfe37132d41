/*
 * Computes the socket's path from the environment and readies the folder that holds it. The
 * private-folder step walks the path one component at a time through open descriptors, creating
 * what is missing, then checks owner and mode on the last descriptor and not by name again.
 * Turning a path into a socket address is a separate step that touches no disk.
 */
#include "HostControl/HostPaths.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace halvern::host_control {

HostPaths::Environment HostPaths::Environment::current() {
  Environment env;
  // An empty variable counts as unset; the home folder then comes from the password entry of the
  // effective user.
  if (const char* home = std::getenv("HOME"); home && *home) {
    env.home = home;
  } else if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir) {
    env.home = pw->pw_dir;
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) env.runtimeFolder = runtime;
  return env;
}

std::string HostPaths::supportFolder(const Environment& env) { return env.home + "/Library/Application Support/Halvern"; }

std::string HostPaths::controlSocket(const Environment& env) {
  if (env.runtimeFolder) return *env.runtimeFolder + "/halvern/control.sock";
  return supportFolder(env) + "/control.sock";
}

std::string HostPaths::folderOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

namespace {

// Closes its descriptor when it goes out of scope, so early returns need no cleanup. Copying is
// deleted because two copies would close the same number twice.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::expected<void, ControlSocketError> HostPaths::preparePrivateFolder(const std::string& path) {
  if (path.empty()) return std::unexpected(ControlSocketError::of(ControlSocketError::Kind::folderNotPrivate));
  // Walk the components from the root (or the working folder), creating what
  // is missing. Parents may be links (as /var/run is); the last component
  // must not be.
  Fd dir(::open(path.starts_with('/') ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) return std::unexpected(ControlSocketError::system("open", errno));
  std::vector<std::string> parts;
  for (size_t i = 0; i < path.size();) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  // A path of slashes alone leaves no component, so the root itself is refused.
  if (parts.empty()) return std::unexpected(ControlSocketError::of(ControlSocketError::Kind::folderNotPrivate));
  for (size_t k = 0; k < parts.size(); ++k) {
    const bool last = k + 1 == parts.size();
    // mkdirat is tried without looking first; EEXIST is fine because the open below decides
    // whether the entry is usable.
    if (::mkdirat(dir.fd, parts[k].c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(ControlSocketError::system("mkdir", errno));
    }
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (last ? O_NOFOLLOW : 0);
    const int next = ::openat(dir.fd, parts[k].c_str(), flags);
    if (next < 0) {
      // A link or a non-directory in the last place is not a private folder.
      if (last && (errno == ELOOP || errno == ENOTDIR)) {
        return std::unexpected(ControlSocketError::of(ControlSocketError::Kind::folderNotPrivate));
      }
      return std::unexpected(ControlSocketError::system("open", errno));
    }
    ::close(dir.fd);
    dir.fd = next;
  }
  struct stat st {};
  if (::fstat(dir.fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return std::unexpected(ControlSocketError::of(ControlSocketError::Kind::folderNotPrivate));
  }
  if ((st.st_mode & 0777) == 0700) return {};
  // The mode is read back after the change, and leftover group or other bits refuse the folder:
  // 0750 & 0077 is 0050.
  if (::fchmod(dir.fd, 0700) != 0 || ::fstat(dir.fd, &st) != 0 || (st.st_mode & 0077) != 0) {
    return std::unexpected(ControlSocketError::of(ControlSocketError::Kind::folderNotPrivate));
  }
  return {};
}

std::expected<sockaddr_un, ControlSocketError> socketAddress(std::string_view path) {
  if (path.size() > HostPaths::kMaxSocketPathBytes) {
    return std::unexpected(ControlSocketError::of(ControlSocketError::Kind::pathTooLong));
  }
  // The braces zero sun_path, which has 108 bytes on Linux, so a path of 103 bytes keeps its
  // terminating zero.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

}  // namespace halvern::host_control
