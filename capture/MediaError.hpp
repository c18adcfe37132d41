#pragma once

#include <cstdint>
#include <string>

namespace halvern::capture {

// The one error of the video encoder and decoder. The first six kinds carry
// the status of the codec-layer call that failed (see MediaStatus.hpp for the
// statuses our own layer reports). Equality compares kind and status.
struct MediaError {
  enum class Kind : uint8_t {
    formatDescription,     // parameter sets unreadable or unusable
    session,               // no compression / decompression session
    blockBuffer,           // compressed bytes could not be copied
    sampleBuffer,          // no sample could be made for the decoder
    decode,                // the decode call or its output failed
    encode,                // conversion, the encode call or its output failed
    missingParameterSets,  // a picture before any usable parameter sets
    noOutput,              // no picture came out
  };

  Kind kind = Kind::noOutput;
  int32_t status = 0;

  [[nodiscard]] static MediaError formatDescription(int32_t status) { return {Kind::formatDescription, status}; }
  [[nodiscard]] static MediaError session(int32_t status) { return {Kind::session, status}; }
  [[nodiscard]] static MediaError blockBuffer(int32_t status) { return {Kind::blockBuffer, status}; }
  [[nodiscard]] static MediaError sampleBuffer(int32_t status) { return {Kind::sampleBuffer, status}; }
  [[nodiscard]] static MediaError decode(int32_t status) { return {Kind::decode, status}; }
  [[nodiscard]] static MediaError encode(int32_t status) { return {Kind::encode, status}; }
  [[nodiscard]] static MediaError missingParameterSets() { return {Kind::missingParameterSets, 0}; }
  [[nodiscard]] static MediaError noOutput() { return {Kind::noOutput, 0}; }

  bool operator==(const MediaError&) const = default;

  // "session(-12906)", "noOutput": for test output and callers' logs.
  [[nodiscard]] std::string describe() const;
};

}  // namespace halvern::capture
