/*
 * Turns the power tool's text into two settings. The text is cut into lines, a heading line sets
 * the current section, and the first two words of lines under "AC Power" become key and value in a
 * map, from which the two settings are looked up. The pieces are views into the caller's text
 * until they are copied into the map.
 */
#include "agent/services/SystemPowerSettings.hpp"

#include <map>
#include <string>
#include <vector>

namespace halvern::agent::services {
namespace {

using host_control::SystemSetting;

// Splits at every line break the tool's text may use (LF, CR, CRLF, VT, FF,
// NEL, LS, PS), dropping empty lines.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  size_t i = 0;
  // Ends a line at `end` and resumes at `next`, skipping an empty piece. CRLF is thus cut twice
  // yet yields one line.
  auto cut = [&](size_t end, size_t next) {
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = next;
    i = next;
  };
  while (i < text.size()) {
    // Plain char may be signed, so bytes from 0x80 up would not match the constants below. NEL is
    // C2 85 in UTF-8, LS and PS are E2 80 A8 and E2 80 A9; the length tests keep a sequence cut
    // off at the end from being read past.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      cut(i, i + 1);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
      cut(i, i + 2);
    } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      cut(i, i + 3);
    } else {
      ++i;
    }
  }
  if (text.size() > start) lines.push_back(text.substr(start));
  return lines;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// Only the exact texts "1" and "0" are decided; a missing key or another value, such as "10", is
// unknown.
SystemSetting settingOf(const std::map<std::string, std::string, std::less<>>& values, std::string_view key) {
  auto it = values.find(key);
  if (it == values.end()) return SystemSetting::unknown;
  if (it->second == "1") return SystemSetting::on;
  if (it->second == "0") return SystemSetting::off;
  return SystemSetting::unknown;
}

}  // namespace

SystemPowerSettings SystemPowerSettings::parse(std::string_view pmsetCustom) {
  std::map<std::string, std::string, std::less<>> values;
  std::string section;
  for (auto line : splitLines(pmsetCustom)) {
    const auto trim = trimmed(line);
    // A heading ends in a colon and does not start with a space. Reading front() is fine because
    // splitLines() returns no empty lines.
    if (!trim.empty() && trim.back() == ':' && line.front() != ' ') {
      section = std::string(trim.substr(0, trim.size() - 1));
      continue;
    }
    if (section != "AC Power") continue;
    auto pieces = words(trim);
    // Words after the second are ignored, and a key seen again replaces its earlier value.
    if (pieces.size() >= 2) values[std::string(pieces[0])] = std::string(pieces[1]);
  }
  return SystemPowerSettings{settingOf(values, "womp"), settingOf(values, "autorestart")};
}

}  // namespace halvern::agent::services
