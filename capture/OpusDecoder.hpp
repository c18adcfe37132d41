#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>

#include "base/Bytes.hpp"
#include "capture/OpusCodecError.hpp"

struct OpusDecoder;  // libopus

namespace halvern::capture {

// Opus packets back into interleaved 32-bit float PCM at 48 kHz, without
// allocating per call. One caller at a time.
class OpusDecoder {
 public:
  static constexpr int sampleRate = 48'000;

  [[nodiscard]] static std::expected<std::unique_ptr<OpusDecoder>, OpusCodecError> create(int channels,
                                                                                        int frameSamples);
  [[nodiscard]] static bool isAvailable(int channels);
  ~OpusDecoder();
  OpusDecoder(const OpusDecoder&) = delete;
  OpusDecoder& operator=(const OpusDecoder&) = delete;

  [[nodiscard]] int channels() const { return channels_; }
  [[nodiscard]] int frameSamples() const { return frameSamples_; }

  // Decodes one packet into `pcm` and returns the frames (samples per
  // channel) written. `pcm` must hold channels × frameSamples floats
  // (outputTooSmall); a longer packet is decoded as far as `pcm` allows. An
  // empty or absent packet is a lost one: the coder conceals it.
  [[nodiscard]] std::expected<int, OpusCodecError> decode(std::optional<base::ByteView> packet,
                                                          std::span<float> pcm);
  void reset();

 private:
  // Frees the libopus state (defined where libopus is included).
  struct Release {
    void operator()(::OpusDecoder* decoder) const noexcept;
  };

  OpusDecoder(int channels, int frameSamples, ::OpusDecoder* decoder);

  int channels_;
  int frameSamples_;
  std::unique_ptr<::OpusDecoder, Release> decoder_;
};

}  // namespace halvern::capture
