// Prints the module's string template (.pot): every key with its English
// text and its translator note, in the order the wording first looks them up.
//
//   host_control_string_template > HostControl/strings/template.pot

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "HostControl/HostLocalization.hpp"
#include "HostControl/detail/EveryText.hpp"

namespace {
// Makes a quoted .pot string: quotes and backslashes get a backslash, and a newline becomes the
// two characters \n, so each entry stays on one line.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}
}  // namespace

int main() {
  using halvern::host_control::HostLocalization;
  std::mutex m;
  std::vector<std::string> order;
  std::map<std::string, std::vector<std::string>> notes;
  // Records each lookup and returns an empty string. The separate list keeps the order of first
  // lookups, which the sorted map would lose, and a key used with several notes keeps each
  // different note once.
  HostLocalization::install([&](std::string_view key, std::string_view note) -> std::string {
    std::lock_guard lock(m);
    auto [it, fresh] = notes.try_emplace(std::string(key));
    if (fresh) order.emplace_back(key);
    bool known = false;
    for (const auto& n : it->second) known = known || n == note;
    if (!known) it->second.emplace_back(note);
    return {};
  });
  halvern::host_control::detail::lookUpEveryText();
  // The lookup holds references to the locals above, so it is removed before they go away.
  HostLocalization::install(nullptr);
  std::printf("msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n\n");
  for (const auto& key : order) {
    for (const auto& note : notes[key]) std::printf("#. %s\n", note.c_str());
    std::printf("msgid %s\nmsgstr \"\"\n\n", quoted(key).c_str());
  }
  return 0;
}
