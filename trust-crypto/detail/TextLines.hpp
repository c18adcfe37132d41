#pragma once

#include <initializer_list>
#include <string>

#include "base/Bytes.hpp"

namespace halvern::trust_crypto::detail {

// The lines joined by single line feeds, with none after the last, as UTF-8.
[[nodiscard]] inline base::Bytes joinLines(std::initializer_list<std::string> lines) {
  std::string text;
  for (const std::string& line : lines) {
    if (!text.empty() || &line != lines.begin()) text += '\n';
    text += line;
  }
  return base::Bytes(text.begin(), text.end());
}

}  // namespace halvern::trust_crypto::detail
