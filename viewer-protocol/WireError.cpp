#include "viewer-protocol/WireError.hpp"

namespace halvern::viewer_protocol {

std::string WireError::describe() const {
  switch (kind) {
    case Kind::unknownType: return "unknown type " + std::to_string(type);
    case Kind::invalidValue: return "invalid value: " + text;
    case Kind::tooLarge: return "too large: " + std::to_string(count);
    case Kind::truncated: return "truncated";
  }
  return "truncated";
}

}  // namespace halvern::viewer_protocol
