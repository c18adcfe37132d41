#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace halvern::test_support {

// A fresh private folder (0700) under the temporary directory, removed with
// everything in it on destruction. `path()` is empty when it could not be
// made.
class ScratchFolder {
 public:
  explicit ScratchFolder(std::string_view prefix = "halvern-test");
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder();

  [[nodiscard]] bool ok() const { return !path_.empty(); }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::string file(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// The whole content of a file ("" when it cannot be read).
[[nodiscard]] std::string readText(const std::filesystem::path& path);

}  // namespace halvern::test_support
