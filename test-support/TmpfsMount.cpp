/*
 * Keeps a size-limited tmpfs mounted on a folder for the object's lifetime and can switch it
 * between read-only and writable, with the latest failure's text in error_.
 */
#include "test-support/TmpfsMount.hpp"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace halvern::test_support {

TmpfsMount::TmpfsMount(std::string folder, size_t bytes) : folder_(std::move(folder)), bytes_(bytes) {
  const std::string options = "size=" + std::to_string(bytes_) + ",mode=0755";
  if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    error_ = std::string("mount tmpfs: ") + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

TmpfsMount::~TmpfsMount() {
  // MNT_DETACH succeeds even while files on the mount are still open.
  if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}

bool TmpfsMount::setReadOnly(bool readOnly) {
  if (!mounted_) return false;
  const std::string options = "size=" + std::to_string(bytes_) + ",mode=0755";
  // A remount replaces the flags, so nosuid and nodev are given again. Going read-only fails while
  // a file there is open for writing.
  const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
  if (::mount("tmpfs", folder_.c_str(), "tmpfs", flags, options.c_str()) != 0) {
    error_ = std::string("remount tmpfs: ") + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace halvern::test_support
