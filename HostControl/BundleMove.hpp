#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace halvern::host_control {

// What an installed tree's information file says about it.
struct BundleIdentity {
  std::string identifier;
  std::string version;  // build number
  bool operator==(const BundleIdentity&) const = default;
};

// A failed file operation, in words for the log.
using FileResult = std::expected<void, std::string>;

// The file operations a move needs; paths are absolute. The system
// implementation is linux/LocalFileSystem.
class BundleFileSystem {
 public:
  virtual ~BundleFileSystem() = default;
  [[nodiscard]] virtual bool fileExists(const std::string& path) const = 0;  // a dangling link counts
  [[nodiscard]] virtual bool isSymbolicLink(const std::string& path) const = 0;
  [[nodiscard]] virtual bool isWritableDirectory(const std::string& path) const = 0;
  [[nodiscard]] virtual FileResult copy(const std::string& from, const std::string& to) = 0;
  // Into a place where nothing is.
  [[nodiscard]] virtual FileResult move(const std::string& from, const std::string& to) = 0;
  // Swaps two items in one step, so that neither path is ever empty.
  [[nodiscard]] virtual FileResult exchange(const std::string& a, const std::string& b) = 0;
  [[nodiscard]] virtual FileResult trash(const std::string& path) = 0;
  // Deletes an item and everything in it; nothing there is no error.
  [[nodiscard]] virtual FileResult remove(const std::string& path) = 0;
  [[nodiscard]] virtual bool isOnReadOnlyVolume(const std::string& path) const = 0;
  [[nodiscard]] virtual std::optional<BundleIdentity> bundleIdentity(const std::string& path) const = 0;
  // A fresh folder on the same file system as `near` (beside it).
  [[nodiscard]] virtual std::expected<std::string, std::string> stagingFolder(const std::string& near) = 0;
  [[nodiscard]] virtual FileResult removeQuarantine(const std::string& root) = 0;
};

// Whether a tree may be installed: its signed manifest verifies with the
// running installation's key and names its programs.
class BundleSignatureCheck {
 public:
  virtual ~BundleSignatureCheck() = default;
  [[nodiscard]] virtual FileResult verify(const std::string& tree) const = 0;
};

// Moves the running copy into the install location: copies it into a
// staging folder beside the destination, checks the copy's manifest,
// removes the download mark, swaps it in atomically with any installed
// copy, checks the installed result, and only then removes the old copy and
// trashes the downloaded one. Every failure leaves one working copy at the
// destination (or the untouched source) and ends in `manual`.
class BundleMove {
 public:
  enum class Outcome { moved, newerInstalled, manual };

  BundleMove(std::string source, std::string destination, std::optional<std::string> ownVersion,
             BundleFileSystem& files, const BundleSignatureCheck& signatures)
      : source_(std::move(source)), destination_(std::move(destination)), ownVersion_(std::move(ownVersion)),
        files_(files), signatures_(signatures) {}

  // `beforeReplacing` is asked only when a copy is installed; false calls the
  // move off. `log` gets one line per problem. Both are called on the
  // calling thread and may not call back into this move.
  [[nodiscard]] Outcome run(const std::function<bool()>& beforeReplacing,
                            const std::function<void(std::string_view)>& log);

  // Build numbers compared with digit runs by value: 10 > 9, 1.10 > 1.9.
  [[nodiscard]] static bool isNewer(std::string_view a, std::string_view b);

  [[nodiscard]] const std::string& source() const { return source_; }
  [[nodiscard]] const std::string& destination() const { return destination_; }
  [[nodiscard]] const std::optional<std::string>& ownVersion() const { return ownVersion_; }

 private:
  std::string source_;
  std::string destination_;
  std::optional<std::string> ownVersion_;
  BundleFileSystem& files_;                  // outlives the move
  const BundleSignatureCheck& signatures_;  // outlives the move
};

}  // namespace halvern::host_control
