#pragma once

#include <cstdint>

namespace halvern::admission {

// Why an offered copy of the device chain was not taken.
enum class ChainUpdateError : uint8_t {
  differentChain,  // another genesis
  notAnExtension,  // does not continue the current chain
};

}  // namespace halvern::admission
