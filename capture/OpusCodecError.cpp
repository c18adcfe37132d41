/*
 * Formats an error as its kind's name, with the libopus status in brackets unless the kind is
 * outputTooSmall.
 */
#include "capture/OpusCodecError.hpp"

namespace halvern::capture {

std::string OpusCodecError::describe() const {
  switch (kind) {
    case Kind::unavailable: return "unavailable(" + std::to_string(status) + ")";
    case Kind::failed: return "failed(" + std::to_string(status) + ")";
    case Kind::outputTooSmall: return "outputTooSmall";
  }
  return "unknown";
}

}  // namespace halvern::capture
