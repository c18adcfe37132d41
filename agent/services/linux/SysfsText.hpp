#pragma once

// Small reads of /sys and /proc files: the first line, trimmed.

#include <filesystem>
#include <optional>
#include <string>

namespace halvern::agent::services::sysfs {

// The file's first line without trailing white space; none when unreadable.
[[nodiscard]] std::optional<std::string> readLine(const std::filesystem::path& file);
// The first line as a signed integer; none when unreadable or not a number.
[[nodiscard]] std::optional<long long> readInteger(const std::filesystem::path& file);
// `path` (absolute) under `root`.
[[nodiscard]] std::filesystem::path under(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace halvern::agent::services::sysfs
