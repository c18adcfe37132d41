#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "capture/OpusCodecError.hpp"

struct OpusEncoder;  // libopus

namespace halvern::capture {

// Interleaved 32-bit float PCM at 48 kHz into Opus packets, one packet per
// call, without allocating per call. One caller at a time.
class OpusEncoder {
 public:
  static constexpr int sampleRate = 48'000;

  // `frameSamples` per channel per packet: 120, 240, 480, 960, 1920 or 2880.
  // unavailable(status) when libopus refuses the format, failed(status) when
  // it refuses the bitrate.
  [[nodiscard]] static std::expected<std::unique_ptr<OpusEncoder>, OpusCodecError> create(int channels,
                                                                                        int frameSamples,
                                                                                        int32_t bitrate);
  // Whether an encoder of 480 frame samples at 128,000 bit/s can be made.
  [[nodiscard]] static bool isAvailable(int channels);
  ~OpusEncoder();
  OpusEncoder(const OpusEncoder&) = delete;
  OpusEncoder& operator=(const OpusEncoder&) = delete;

  [[nodiscard]] int channels() const { return channels_; }
  [[nodiscard]] int frameSamples() const { return frameSamples_; }

  [[nodiscard]] std::expected<void, OpusCodecError> setBitrate(int32_t bitsPerSecond);
  // The bitrate in force (0 when it cannot be read).
  [[nodiscard]] int32_t bitrate() const;

  // Encodes exactly channels × frameSamples samples into `packet` (the
  // caller's buffer) and returns the packet's size. A pcm span of any other
  // length is refused with failed(OPUS_BAD_ARG) rather than read past.
  [[nodiscard]] std::expected<size_t, OpusCodecError> encode(std::span<const float> pcm, std::span<uint8_t> packet);
  // Drops the coder's internal state.
  void reset();

 private:
  // Frees the libopus state (defined where libopus is included).
  struct Release {
    void operator()(::OpusEncoder* encoder) const noexcept;
  };

  OpusEncoder(int channels, int frameSamples, ::OpusEncoder* encoder);

  int channels_;
  int frameSamples_;
  std::unique_ptr<::OpusEncoder, Release> encoder_;
};

}  // namespace halvern::capture
