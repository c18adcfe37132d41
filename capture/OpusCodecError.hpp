#pragma once

#include <cstdint>
#include <string>

namespace halvern::capture {

// Errors of the Opus encoder and decoder; `status` is libopus's error code
// (negative). Equality compares kind and status.
struct OpusCodecError {
  enum class Kind : uint8_t {
    unavailable,     // no Opus coder could be made
    failed,          // setting the bitrate, encoding or decoding failed
    outputTooSmall,  // the decoder's buffer holds less than one frame
  };
  Kind kind = Kind::failed;
  int32_t status = 0;

  [[nodiscard]] static OpusCodecError unavailable(int32_t status) { return {Kind::unavailable, status}; }
  [[nodiscard]] static OpusCodecError failed(int32_t status) { return {Kind::failed, status}; }
  [[nodiscard]] static OpusCodecError outputTooSmall() { return {Kind::outputTooSmall, 0}; }

  bool operator==(const OpusCodecError&) const = default;
  [[nodiscard]] std::string describe() const;
};

}  // namespace halvern::capture
