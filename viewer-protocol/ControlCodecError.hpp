#pragma once

#include <string>
#include <variant>

#include "base/Json.hpp"
#include "viewer-protocol/ControlDecodeError.hpp"
#include "viewer-protocol/WireError.hpp"

namespace halvern::viewer_protocol {

// Why the control codec or a browser message failed: a binary format error
// (tooLarge, "encoding", "nesting", unknownType, input batch errors), an
// unknown message kind, or the JSON layer's error (never quoting input).
struct ControlCodecError {
  std::variant<WireError, ControlDecodeError, base::JsonError> error;

  ControlCodecError(WireError e) : error(std::move(e)) {}           // NOLINT: implicit by design
  ControlCodecError(ControlDecodeError e) : error(std::move(e)) {}  // NOLINT
  ControlCodecError(base::JsonError e) : error(std::move(e)) {}     // NOLINT

  [[nodiscard]] const WireError* wire() const { return std::get_if<WireError>(&error); }
  [[nodiscard]] const ControlDecodeError* decode() const { return std::get_if<ControlDecodeError>(&error); }
  [[nodiscard]] const base::JsonError* json() const { return std::get_if<base::JsonError>(&error); }
  // True for the one failure after which a stream is still in step.
  [[nodiscard]] bool isUnknownMessage() const { return decode() != nullptr; }

  bool operator==(const ControlCodecError&) const = default;

  // For test output and logs. An unknown message names its kind, which is
  // peer text: callers that log it should mark it private.
  [[nodiscard]] std::string describe() const;
};

template <typename T>
using ControlResult = std::expected<T, ControlCodecError>;

}  // namespace halvern::viewer_protocol
