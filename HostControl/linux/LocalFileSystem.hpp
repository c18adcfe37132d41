#pragma once

#include <string>

#include "HostControl/BundleMove.hpp"

namespace halvern::host_control {

// The file operations of a move on a local file system: renameat2 for the
// final move (RENAME_NOREPLACE) and the swap (RENAME_EXCHANGE), the
// freedesktop trash under `trashRoot` (…/Trash with files/ and info/), and
// the download mark as an extended attribute. Holds no mutable state.
class LocalFileSystem final : public BundleFileSystem {
 public:
  // Default trash: $XDG_DATA_HOME/Trash, else ~/.local/share/Trash.
  explicit LocalFileSystem(std::string trashRoot = defaultTrash());
  [[nodiscard]] static std::string defaultTrash();

  [[nodiscard]] bool fileExists(const std::string& path) const override;
  [[nodiscard]] bool isSymbolicLink(const std::string& path) const override;
  [[nodiscard]] bool isWritableDirectory(const std::string& path) const override;
  [[nodiscard]] FileResult copy(const std::string& from, const std::string& to) override;
  [[nodiscard]] FileResult move(const std::string& from, const std::string& to) override;
  [[nodiscard]] FileResult exchange(const std::string& a, const std::string& b) override;
  [[nodiscard]] FileResult trash(const std::string& path) override;
  [[nodiscard]] FileResult remove(const std::string& path) override;
  [[nodiscard]] bool isOnReadOnlyVolume(const std::string& path) const override;
  [[nodiscard]] std::optional<BundleIdentity> bundleIdentity(const std::string& path) const override;
  [[nodiscard]] std::expected<std::string, std::string> stagingFolder(const std::string& near) override;
  [[nodiscard]] FileResult removeQuarantine(const std::string& root) override;

 private:
  std::string trashRoot_;
};

}  // namespace halvern::host_control
