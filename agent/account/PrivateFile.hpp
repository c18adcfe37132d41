#pragma once

// Owner-only files written atomically: a temporary file in the same folder,
// created exclusively without following links and with mode 0600, written
// in one call and flushed, renamed over the target, and the folder flushed
// so the rename itself survives a power cut. A partly written file is never
// visible under the final name.

#include <expected>
#include <optional>
#include <string>

#include "base/Bytes.hpp"

namespace halvern::agent::account {

enum class PrivateFileError {
  fileWriteNoPermission,  // the temporary file could not be created
  fileWriteUnknown,       // write, flush or rename failed
};

[[nodiscard]] std::string describe(PrivateFileError error);

namespace PrivateFile {

[[nodiscard]] std::expected<void, PrivateFileError> write(base::ByteView bytes, const std::string& path);

// The whole file, opened without following a symbolic link; none when it is
// absent, a link, not a regular file or unreadable.
[[nodiscard]] std::optional<base::Bytes> read(const std::string& path);

// Removes the file and flushes its folder; an absent file succeeds.
[[nodiscard]] std::expected<void, PrivateFileError> remove(const std::string& path);

}  // namespace PrivateFile
}  // namespace halvern::agent::account
