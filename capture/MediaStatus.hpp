#pragma once

#include <cstdint>

namespace halvern::capture {

// Statuses of our codec layer that callers act upon (fixed values, negative,
// apart from the libraries' own codes). Other failures pass the library's
// error code through (x264/x265 report -1, libavcodec AVERROR values).
namespace MediaStatus {
inline constexpr int32_t ok = 0;
inline constexpr int32_t invalidSession = -12903;     // the session is broken for good
inline constexpr int32_t decoderMalfunction = -12911;
inline constexpr int32_t decoderNotAvailableNow = -12913;
inline constexpr int32_t coderNotFound = -12906;      // no coder meets the requirement (e.g. hardware)
inline constexpr int32_t badData = -12909;            // the compressed data could not be decoded
inline constexpr int32_t propertyNotSupported = -12900;
inline constexpr int32_t parameterError = -12902;
inline constexpr int32_t allocationFailed = -12904;
inline constexpr int32_t invalidParameterSets = -12710;
}  // namespace MediaStatus

}  // namespace halvern::capture
