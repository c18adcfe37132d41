#pragma once

#include <string>

namespace halvern::viewer_protocol {

// A well-formed control message of a kind this side does not know. The
// frame was read whole, so the receiver may skip it and read on.
struct ControlDecodeError {
  enum class Kind { unknownMessage };

  Kind kind = Kind::unknownMessage;
  std::string name;  // the key of the message's only member

  [[nodiscard]] static ControlDecodeError unknownMessage(std::string name) {
    return {Kind::unknownMessage, std::move(name)};
  }

  bool operator==(const ControlDecodeError&) const = default;
};

}  // namespace halvern::viewer_protocol
