#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::agent::access::detail {

// The file behind a JSON-lines store: read once whole, rewritten whole.
// A rewrite goes through the hidden sibling "." + name + ".tmp", created
// exclusively without following links (mode 0600), flushed to disk, renamed
// over the file, and the folder flushed, so a crash at any point leaves the
// old file or the new one, never a mix. Rewrites are serialised by the
// caller through `saveLock()` (held from the snapshot to the rename, so the
// newest snapshot is always the last written).
class JsonLinesFile {
 public:
  explicit JsonLinesFile(std::string path);

  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] std::string temporaryPath() const;
  [[nodiscard]] std::mutex& saveLock() { return saveLock_; }

  // The file's bytes; nothing when it cannot be read.
  [[nodiscard]] std::optional<std::string> read() const;
  // The pieces between line feeds, empty ones dropped.
  [[nodiscard]] static std::vector<std::string_view> lines(std::string_view bytes);
  // Replaces the file's content; false when the old file stayed (the
  // temporary file is then gone too). Missing folders are made 0700.
  bool replace(std::string_view bytes);

 private:
  std::string path_;
  std::mutex saveLock_;
};

}  // namespace halvern::agent::access::detail
