/*
 * Renders an error as text, showing just the payload field that its kind uses.
 */
#include "viewer-protocol/WireError.hpp"

namespace halvern::viewer_protocol {

std::string WireError::describe() const {
  switch (kind) {
    case Kind::unknownType: return "unknownType(" + std::to_string(type) + ")";
    case Kind::invalidValue: return "invalidValue(" + text + ")";
    case Kind::tooLarge: return "tooLarge(" + std::to_string(count) + ")";
    case Kind::truncated: return "truncated";
  }
  // Reached only when kind holds a value outside the enumeration.
  return "truncated";
}

}  // namespace halvern::viewer_protocol
