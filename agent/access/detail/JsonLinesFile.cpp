/*
 * Reads a whole file, splits it into lines, and replaces it so that readers see either the old
 * content or the new. replace writes a temporary file beside the target, syncs it and renames it
 * over the target. The temporary name is fixed, so callers must not run two replaces at once.
 */
#include "agent/access/detail/JsonLinesFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace halvern::agent::access::detail {

namespace {

// Makes every missing folder of `folder`, owner-only. Errors are left for
// the file's own creation to find.
void makeFolders(const std::filesystem::path& folder) {
  if (folder.empty()) return;
  std::filesystem::path walked;
  for (const auto& part : folder) {
    // For /a/b this tries /, /a and /a/b in turn; folders already there report EEXIST and the walk
    // goes on.
    walked /= part;
    if (::mkdir(walked.c_str(), 0700) != 0 && errno != EEXIST) return;
  }
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // write may take fewer bytes than asked, so the loop drops what was taken and goes on with the
    // rest.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Owns one descriptor and closes it once; copying is deleted because two owners would both close
// it.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }
  // Closes now; false when close reported a write error.
  bool close() {
    const int fd = fd_;
    // Cleared before closing, so the destructor cannot close the same number again after it has
    // been reused.
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

}  // namespace

JsonLinesFile::JsonLinesFile(std::string path) : path_(std::move(path)) {}

std::string JsonLinesFile::temporaryPath() const {
  const std::filesystem::path p(path_);
  // Stays in the target's folder, because rename cannot cross file systems: connections.jsonl gets
  // .connections.jsonl.tmp beside it.
  return (p.parent_path() / ("." + p.filename().string() + ".tmp")).string();
}

std::optional<std::string> JsonLinesFile::read() const {
  Descriptor fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    // End of file is the only way to succeed; a read error discards what was gathered.
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

// The views point into bytes, which must outlive them. "a\n\nb" gives a and b: empty lines are
// dropped and a last line without a newline is kept.
std::vector<std::string_view> JsonLinesFile::lines(std::string_view bytes) {
  std::vector<std::string_view> out;
  while (!bytes.empty()) {
    const size_t end = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, end);
    if (!piece.empty()) out.push_back(piece);
    if (end == std::string_view::npos) break;
    bytes.remove_prefix(end + 1);
  }
  return out;
}

bool JsonLinesFile::replace(std::string_view bytes) {
  const std::filesystem::path target(path_);
  makeFolders(target.parent_path());
  const std::string temporary = temporaryPath();
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int raw = ::open(temporary.c_str(), kFlags, 0600);
  if (raw < 0 && errno == EEXIST) {
    // Left by a save that was cut short; unlink removes a link itself,
    // never what it points at.
    ::unlink(temporary.c_str());
    raw = ::open(temporary.c_str(), kFlags, 0600);
  }
  if (raw < 0) return false;
  Descriptor fd(raw);
  // The umask may have taken bits away, never added any; set exactly 0600.
  const bool written = ::fchmod(fd.get(), 0600) == 0 && writeAll(fd.get(), bytes) && ::fsync(fd.get()) == 0;
  // close comes first in the test so that it runs even after a failed write.
  if (!fd.close() || !written) {
    ::unlink(temporary.c_str());
    return false;
  }
  // The data was synced before this point, so a crash cannot leave the new name on unwritten
  // content.
  if (::rename(temporary.c_str(), path_.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  const std::string folder = target.parent_path().empty() ? "." : target.parent_path().string();
  Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Syncing the folder makes the rename itself last through a crash. A failure here is ignored, as
  // the new file is already in place.
  if (dir.get() >= 0) ::fsync(dir.get());
  return true;
}

}  // namespace halvern::agent::access::detail
