/*
 * Maps a display number to a sysfs folder and reads or writes the level there as a fraction of
 * that folder's maximum. Each brightness call lists and sorts the folders afresh through folderOf,
 * so nothing is cached and a number keeps its meaning only while the set of folders stays the
 * same. A folder, file or number that cannot be used ends in nothing or false, with no log line.
 */
#include "agent/access/linux/BacklightBrightness.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace halvern::agent::access {

namespace {

std::optional<long> readNumber(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[32];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  long value = 0;
  const auto [end, ec] = std::from_chars(buffer, buffer + n, value);
  if (ec != std::errc() || value < 0) return std::nullopt;
  // The number must end at the end of the data or at a line feed: "120\n" gives 120, "12a" gives
  // nothing.
  if (end != buffer + n && *end != '\n') return std::nullopt;
  return value;
}

std::vector<std::string> backlightFolders(const std::string& root) {
  std::vector<std::string> out;
  std::error_code ec;
  // With the error code, a missing class folder gives an empty list instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(root + "/sys/class/backlight", ec)) {
    out.push_back(entry.path().string());
  }
  // Directory order is unspecified; sorting by name is what makes display numbers repeatable
  // between calls.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

BacklightBrightness::BacklightBrightness(std::string root) : root_(std::move(root)) {}

std::vector<uint32_t> BacklightBrightness::displays() const {
  std::vector<uint32_t> out;
  const auto folders = backlightFolders(root_);
  for (uint32_t i = 0; i < folders.size(); ++i) out.push_back(i);
  return out;
}

std::optional<std::string> BacklightBrightness::folderOf(uint32_t display) const {
  const auto folders = backlightFolders(root_);
  if (display >= folders.size()) return std::nullopt;
  return folders[display];
}

std::optional<float> BacklightBrightness::brightness(uint32_t display) {
  const auto folder = folderOf(display);
  if (!folder) return std::nullopt;
  const auto level = readNumber(*folder + "/brightness");
  const auto max = readNumber(*folder + "/max_brightness");
  if (!level || !max || *max == 0) return std::nullopt;
  const float value = static_cast<float>(*level) / static_cast<float>(*max);
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

bool BacklightBrightness::setBrightness(float value, uint32_t display) {
  if (!std::isfinite(value)) return false;
  const float clamped = value <= 0 ? 0.0f : (value > 1 ? 1.0f : value);
  const auto folder = folderOf(display);
  if (!folder) return false;
  const auto max = readNumber(*folder + "/max_brightness");
  if (!max || *max == 0) return false;
  // Rounds to the nearest step: 0.5 of a maximum of 255 is 127.5, written as "128\n".
  const long level = std::lround(clamped * static_cast<float>(*max));
  const std::string text = std::to_string(level) + "\n";
  // The attribute file exists; it is never created, and a link is not followed.
  const int fd = ::open((*folder + "/brightness").c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // close comes first in the expression so the descriptor is released even after a failed or short
  // write.
  return ::close(fd) == 0 && ok;
}

}  // namespace halvern::agent::access
