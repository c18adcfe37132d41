#include "HostControl/AccessCodeFormat.hpp"

#include <vector>

namespace halvern::host_control {

std::string AccessCodeFormat::grouped(std::string_view code) {
  // Any byte of 0x80 or above belongs to a character that is not ASCII (a
  // combining mark makes its base letter's character non-ASCII too), so such
  // a text is returned whatever its character count. Among ASCII bytes only
  // CR LF joins two bytes into one character.
  std::vector<std::string_view> characters;
  for (size_t i = 0; i < code.size();) {
    if (static_cast<unsigned char>(code[i]) >= 0x80) return std::string(code);
    const size_t length = (code[i] == '\r' && i + 1 < code.size() && code[i + 1] == '\n') ? 2 : 1;
    characters.push_back(code.substr(i, length));
    i += length;
  }
  if (characters.size() != 9) return std::string(code);
  std::string out;
  for (size_t i = 0; i < 9; ++i) {
    if (i == 3 || i == 6) out += ' ';
    out += characters[i];
  }
  return out;
}

}  // namespace halvern::host_control
