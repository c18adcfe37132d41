#pragma once

#include <cstddef>
#include <string>

namespace halvern::test_support {

// A small tmpfs mounted on an existing empty folder, for tests that need a
// file system that runs out of space or turns read-only. Needs the right to
// mount (root); `ok()` is false otherwise and `error()` says why. Unmounted
// (lazily) on destruction; destroy it before the folder it sits on.
class TmpfsMount {
 public:
  TmpfsMount(std::string folder, size_t bytes);
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;
  ~TmpfsMount();

  [[nodiscard]] bool ok() const { return mounted_; }
  [[nodiscard]] const std::string& error() const { return error_; }
  [[nodiscard]] const std::string& folder() const { return folder_; }
  // Makes the mount read-only (or writable again); false with `error()` on failure.
  bool setReadOnly(bool readOnly);

 private:
  std::string folder_;
  size_t bytes_;
  bool mounted_ = false;
  std::string error_;
};

}  // namespace halvern::test_support
