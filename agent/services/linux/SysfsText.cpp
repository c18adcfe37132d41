/*
 * Reads one-line files and reports failure as an empty optional, so callers can chain fallbacks
 * without handling errors.
 */
#include "agent/services/linux/SysfsText.hpp"

#include <charconv>
#include <fstream>

namespace halvern::agent::services::sysfs {

std::optional<std::string> readLine(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string line;
  // A file that opens but holds nothing gives an empty string, not none.
  if (!std::getline(in, line)) return std::string();
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
  return line;
}

std::optional<long long> readInteger(const std::filesystem::path& file) {
  auto line = readLine(file);
  if (!line) return std::nullopt;
  long long value = 0;
  const char* begin = line->data();
  const char* end = begin + line->size();
  auto [ptr, ec] = std::from_chars(begin, end, value);
  // from_chars stops at the first character it cannot use, so "12abc" is caught by ptr != end.
  if (ec != std::errc() || ptr != end || line->empty()) return std::nullopt;
  return value;
}

std::filesystem::path under(const std::filesystem::path& root, const std::filesystem::path& path) {
  // Joining an absolute path would discard root, hence the relative form.
  return root / path.relative_path();
}

}  // namespace halvern::agent::services::sysfs
