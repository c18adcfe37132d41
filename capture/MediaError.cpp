/*
 * Renders a media error as short text: the kind's name, with the status in brackets for the six
 * kinds that carry one.
 */
#include "capture/MediaError.hpp"

#include <string>

namespace halvern::capture {

std::string MediaError::describe() const {
  switch (kind) {
    case Kind::formatDescription: return "formatDescription(" + std::to_string(status) + ")";
    case Kind::session: return "session(" + std::to_string(status) + ")";
    case Kind::blockBuffer: return "blockBuffer(" + std::to_string(status) + ")";
    case Kind::sampleBuffer: return "sampleBuffer(" + std::to_string(status) + ")";
    case Kind::decode: return "decode(" + std::to_string(status) + ")";
    case Kind::encode: return "encode(" + std::to_string(status) + ")";
    case Kind::missingParameterSets: return "missingParameterSets";
    case Kind::noOutput: return "noOutput";
  }
  // Reached only when kind holds a value outside the enum, as every named kind returns above.
  return "unknown";
}

}  // namespace halvern::capture
