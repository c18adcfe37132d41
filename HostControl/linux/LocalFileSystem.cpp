/*
 * Carries out file operations on the local disk and reports failures as the system's error text in
 * the result. Copying walks the tree recursively, while move, exchange and trash rename in place
 * through renameat2 and so fail across file systems. The only state is the trash root given at
 * construction. The operations that create or move something refuse an occupied destination
 * instead of overwriting it; exchange is the exception, since it needs both paths to exist.
 */
#include "HostControl/linux/LocalFileSystem.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "HostControl/InstallTree.hpp"
#include "base/Json.hpp"

namespace halvern::host_control {

namespace fs = std::filesystem;

namespace {
std::string describe(int error) { return std::strerror(error); }
FileResult failed(int error) { return std::unexpected(describe(error)); }
std::string parentOf(const std::string& path) { return fs::path(path).parent_path().string(); }
}  // namespace

LocalFileSystem::LocalFileSystem(std::string trashRoot) : trashRoot_(std::move(trashRoot)) {}

std::string LocalFileSystem::defaultTrash() {
  // Only an absolute XDG_DATA_HOME counts; a relative or empty one falls through to the home
  // folder.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
    return std::string(data) + "/Trash";
  }
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.local/share/Trash";
}

bool LocalFileSystem::fileExists(const std::string& path) const {
  struct stat st {};
  // lstat looks at the link itself, so a link whose target is gone still counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

bool LocalFileSystem::isSymbolicLink(const std::string& path) const {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool LocalFileSystem::isWritableDirectory(const std::string& path) const {
  return ::access(path.c_str(), W_OK) == 0;
}

namespace {
// Copies one regular file with its mode; reports the failing call's errno
// (a full disk reads as such, not as a generic I/O error).
FileResult copyFile(const std::string& from, const std::string& to, mode_t mode) {
  // O_NOFOLLOW makes the open fail if a link has taken the file's place since copyTree looked at
  // it.
  const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return failed(errno);
  // O_EXCL fails on an existing destination. The mask drops the file type bits, which st_mode also
  // holds.
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777);
  if (out < 0) {
    // Saved first, because close may change errno.
    const int e = errno;
    ::close(in);
    return failed(e);
  }
  int error = 0;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (n == 0) break;
    // write may take less than it was given: if 40000 of 65536 bytes go out, the next round sends
    // the other 25536 from offset 40000. An interrupted write changes neither `done` nor `error`,
    // so it is simply tried again.
    for (ssize_t done = 0; done < n && error == 0;) {
      const ssize_t w = ::write(out, buf + done, size_t(n - done));
      if (w < 0 && errno != EINTR) error = errno;
      if (w > 0) done += w;
    }
    if (error != 0) break;
  }
  // Some write errors show only when the data is flushed or the file closed, so both calls are
  // checked. The first error is the one reported, and the file is closed either way.
  if (error == 0 && ::fsync(out) != 0) error = errno;
  if (::close(out) != 0 && error == 0) error = errno;
  ::close(in);
  if (error != 0) return failed(error);
  return {};
}

// Stops at the first failure and undoes nothing, so whatever was copied by then stays at `to` for
// the caller to clear away.
FileResult copyTree(const std::string& from, const std::string& to) {
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return failed(errno);
  if (S_ISLNK(st.st_mode)) {
    // For a link, st_size is the length of its target text. The link is made anew with that same
    // text and never followed, so a relative link inside the tree points within the copy.
    std::vector<char> target(size_t(st.st_size) + 1);
    const ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
    if (n < 0) return failed(errno);
    if (::symlink(std::string(target.data(), size_t(n)).c_str(), to.c_str()) != 0) return failed(errno);
    return {};
  }
  if (S_ISREG(st.st_mode)) return copyFile(from, to, st.st_mode);
  if (!S_ISDIR(st.st_mode)) return std::unexpected(from + " is neither a file, a folder nor a link");
  // Starts as 0700 so that entries can be created inside even when the source folder is read-only,
  // such as 0555. The real mode is set only after the contents are in place.
  if (::mkdir(to.c_str(), 0700) != 0) return failed(errno);
  std::error_code ec;
  for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (auto copied = copyTree(from + "/" + name, to + "/" + name); !copied) return copied;
  }
  // An error while listing ends the loop just as the last entry does, so only this check tells a
  // partial copy from a full one.
  if (ec) return std::unexpected(ec.message());
  if (::chmod(to.c_str(), st.st_mode & 07777) != 0) return failed(errno);
  return {};
}
}  // namespace

FileResult LocalFileSystem::copy(const std::string& from, const std::string& to) { return copyTree(from, to); }

FileResult LocalFileSystem::move(const std::string& from, const std::string& to) {
  // RENAME_NOREPLACE makes the kernel refuse an existing destination in the same step, with no gap
  // between a check and the rename.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) return failed(errno);
  return {};
}

FileResult LocalFileSystem::exchange(const std::string& a, const std::string& b) {
  // Swaps the two names atomically, so at no moment is either path missing. Both must exist.
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) return failed(errno);
  return {};
}

FileResult LocalFileSystem::trash(const std::string& path) {
  const fs::path files = fs::path(trashRoot_) / "files";
  const fs::path info = fs::path(trashRoot_) / "info";
  std::error_code ec;
  fs::create_directories(files, ec);
  if (!ec) fs::create_directories(info, ec);
  if (ec) return std::unexpected(ec.message());
  const std::string name = fs::path(path).filename().string();
  // Tries "App", then "App.1" up to "App.999", and gives up with EEXIST when all 1000 names are
  // taken.
  for (int n = 0; n < 1000; ++n) {
    const std::string candidate = n == 0 ? name : name + "." + std::to_string(n);
    // The info file claims the name first, as the trash format asks.
    const std::string infoPath = (info / (candidate + ".trashinfo")).string();
    // O_EXCL lets only one caller create a given info file, so a name already in use just leads to
    // the next candidate.
    const int fd = ::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return failed(errno);
    }
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    const std::string body = "[Trash Info]\nPath=" + fs::absolute(path).string() + "\nDeletionDate=" + date + "\n";
    const bool written = ::write(fd, body.data(), body.size()) == ssize_t(body.size());
    ::close(fd);
    // The item moves only once its info file is fully written, and never over something already
    // lying under that name.
    if (written && ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, (files / candidate).c_str(), RENAME_NOREPLACE) == 0) {
      return {};
    }
    // A short write sets no errno, so it is reported as EIO. The error is read before the unlink
    // below, which may change errno; that unlink gives the claimed name back.
    const int error = written ? errno : EIO;
    ::unlink(infoPath.c_str());
    return failed(error);
  }
  return failed(EEXIST);
}

FileResult LocalFileSystem::remove(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  // A path that is already gone counts as removed.
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(ec.message());
  return {};
}

bool LocalFileSystem::isOnReadOnlyVolume(const std::string& path) const {
  struct statvfs st {};
  // If the volume cannot be queried, the answer is false.
  return ::statvfs(path.c_str(), &st) == 0 && (st.f_flag & ST_RDONLY) != 0;
}

std::optional<BundleIdentity> LocalFileSystem::bundleIdentity(const std::string& path) const {
  std::ifstream in(path + "/" + std::string(InstallTree::infoFile), std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  const std::string body = text.str();
  const auto json = base::parseJson(base::asBytes(body));
  if (!json || !json->is_object()) return std::nullopt;
  const auto id = json->find("CFBundleIdentifier");
  const auto version = json->find("CFBundleVersion");
  // Both members must be present and be strings; half an identity is treated as none.
  if (id == json->end() || version == json->end() || !id->is_string() || !version->is_string()) return std::nullopt;
  return BundleIdentity{id->get<std::string>(), version->get<std::string>()};
}

std::expected<std::string, std::string> LocalFileSystem::stagingFolder(const std::string& near) {
  // A sibling of `near`, so that a later rename between the two normally stays on one file system:
  // /opt/App gives a folder in /opt.
  std::string pattern = parentOf(near) + "/.halvern-staging-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  // mkdtemp needs a terminated, writable text, since it replaces the six X characters in place.
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) return std::unexpected(describe(errno));
  return std::string(buf.data());
}

FileResult LocalFileSystem::removeQuarantine(const std::string& root) {
  // The walk does not yield the root itself, so it is put in first.
  std::vector<std::string> paths{root};
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    paths.push_back(it->path().string());
  }
  const std::string name(InstallTree::quarantineAttribute);
  // Keeps the first real failure only; the loop still goes on to the remaining paths.
  int first = 0;
  for (const std::string& p : paths) {
    // Links themselves, never their targets; a file system without user
    // attributes cannot hold the mark either.
    if (::lremovexattr(p.c_str(), name.c_str()) != 0 && errno != ENODATA && errno != ENOTSUP && first == 0) {
      first = errno;
    }
  }
  if (first != 0) return failed(first);
  return {};
}

}  // namespace halvern::host_control
