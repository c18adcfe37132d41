/*
 * Replaces, reads and removes whole files with plain POSIX calls. A write fills a hidden, randomly
 * named sibling of the target and renames it into place after the flush. Write and remove both end
 * by flushing the folder, so an error from that last step can arrive when the change is already
 * visible but not known to be durable.
 */
#include "agent/account/PrivateFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "trust-crypto/SecureRandom.hpp"

namespace halvern::agent::account {

std::string describe(PrivateFileError error) {
  return error == PrivateFileError::fileWriteNoPermission ? "fileWriteNoPermission" : "fileWriteUnknown";
}

namespace {

// "a/b" gives "a", "/b" gives "/" and "b" gives ".", so the folder can be opened even for a bare
// name.
std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A version 4 UUID in upper-case text form.
std::string newUUID() {
  base::Bytes b = trust_crypto::secureRandomBytes(16);
  // Puts the version in the high four bits: 0xAB becomes 0x4B.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  // Sets the variant in the top two bits: 0xFF becomes 0xBF, so this digit is 8, 9, A or B.
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  // 32 hex digits, 4 hyphens and the ending zero make 37.
  char out[37];
  std::snprintf(out, sizeof out, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

bool syncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

namespace PrivateFile {

std::expected<void, PrivateFileError> write(base::ByteView bytes, const std::string& path) {
  const std::string folder = folderOf(path);
  // "/d/key" becomes "/d/.key.<UUID>". Staying in the target's folder keeps the rename within one
  // file system, where it is atomic.
  const std::string temporary = folder + "/." + nameOf(path) + "." + newUUID();
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(PrivateFileError::fileWriteNoPermission);
  const ssize_t written = bytes.empty() ? 0 : ::write(fd, bytes.data(), bytes.size());
  const bool flushed = ::fsync(fd) == 0;
  ::close(fd);
  // A failed write gives -1 and a full disk can give a short count; both differ from the size, and
  // the target is still untouched here.
  if (written != static_cast<ssize_t>(bytes.size()) || !flushed) {
    ::unlink(temporary.c_str());
    return std::unexpected(PrivateFileError::fileWriteUnknown);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return std::unexpected(PrivateFileError::fileWriteUnknown);
  }
  // The new name is durable only once the folder is.
  if (!syncFolder(folder)) return std::unexpected(PrivateFileError::fileWriteUnknown);
  return {};
}

std::optional<base::Bytes> read(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // Checks the open descriptor, not the path, so the file tested is the one that gets read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  base::Bytes out;
  uint8_t chunk[8192];
  while (true) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    // A signal interrupted the call before any data came; the same read is repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.insert(out.end(), chunk, chunk + n);
  }
  ::close(fd);
  return out;
}

std::expected<void, PrivateFileError> remove(const std::string& path) {
  // An absent file is no error, and the folder is still flushed in case an earlier removal was
  // not.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(PrivateFileError::fileWriteUnknown);
  if (!syncFolder(folderOf(path))) return std::unexpected(PrivateFileError::fileWriteUnknown);
  return {};
}

}  // namespace PrivateFile
}  // namespace halvern::agent::account
