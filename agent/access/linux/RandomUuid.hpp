#pragma once

#include <string>

namespace halvern::agent::access {

// A random (version 4) UUID in its 36-character upper-case form, from the
// kernel's random source.
[[nodiscard]] std::string randomUuid();

}  // namespace halvern::agent::access
