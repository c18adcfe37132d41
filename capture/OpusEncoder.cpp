/*
 * Encodes fixed-size frames of float PCM through a libopus state that the object owns from
 * create() until its destruction. Channel count and frame size cannot change afterwards, while
 * setBitrate() can change the rate between packets. Each encode() call builds on the state left by
 * the one before, so frames must arrive in stream order.
 */
#include "capture/OpusEncoder.hpp"

#include <algorithm>
#include <climits>

#include "capture/linux/OpusHandles.hpp"
#include "capture/detail/OpusFrameSize.hpp"

namespace halvern::capture {

OpusEncoder::OpusEncoder(int channels, int frameSamples, ::OpusEncoder* encoder)
    : channels_(channels), frameSamples_(frameSamples), encoder_(encoder) {}

OpusEncoder::~OpusEncoder() = default;

void OpusEncoder::Release::operator()(::OpusEncoder* encoder) const noexcept { linux_opus::EncoderDeleter{}(encoder); }

std::expected<std::unique_ptr<OpusEncoder>, OpusCodecError> OpusEncoder::create(int channels, int frameSamples,
                                                                                int32_t bitrate) {
  if (channels < 1 || channels > 2 || !detail::isOpusFrameSize(frameSamples)) {
    return std::unexpected(OpusCodecError::unavailable(OPUS_BAD_ARG));
  }
  int status = OPUS_OK;
  linux_opus::EncoderPtr encoder(opus_encoder_create(sampleRate, channels, OPUS_APPLICATION_AUDIO, &status));
  if (status != OPUS_OK || !encoder) return std::unexpected(OpusCodecError::unavailable(encoder ? status : 0));
  // The bitrate is part of the set-up: if libopus refuses it, the local owner frees the state and
  // no encoder is returned.
  if (const int set = opus_encoder_ctl(encoder.get(), OPUS_SET_BITRATE(bitrate)); set != OPUS_OK) {
    return std::unexpected(OpusCodecError::failed(set));
  }
  return std::unique_ptr<OpusEncoder>(new OpusEncoder(channels, frameSamples, encoder.release()));
}

// Tries the real set-up and destroys the result at once, so the answer is worth keeping rather
// than asking for per frame.
bool OpusEncoder::isAvailable(int channels) { return create(channels, 480, 128'000).has_value(); }

std::expected<void, OpusCodecError> OpusEncoder::setBitrate(int32_t bitsPerSecond) {
  if (const int status = opus_encoder_ctl(encoder_.get(), OPUS_SET_BITRATE(bitsPerSecond)); status != OPUS_OK) {
    return std::unexpected(OpusCodecError::failed(status));
  }
  return {};
}

int32_t OpusEncoder::bitrate() const {
  opus_int32 value = 0;
  if (opus_encoder_ctl(encoder_.get(), OPUS_GET_BITRATE(&value)) != OPUS_OK) return 0;
  return value;
}

std::expected<size_t, OpusCodecError> OpusEncoder::encode(std::span<const float> pcm, std::span<uint8_t> packet) {
  // The count covers all channels: 960 samples per channel in stereo make 1920 interleaved floats.
  if (pcm.size() != static_cast<size_t>(channels_) * static_cast<size_t>(frameSamples_)) {
    return std::unexpected(OpusCodecError::failed(OPUS_BAD_ARG));
  }
  const auto capacity = static_cast<opus_int32>(std::min<size_t>(packet.size(), INT32_MAX));
  const opus_int32 bytes = opus_encode_float(encoder_.get(), pcm.data(), frameSamples_, packet.data(), capacity);
  // Negative results are libopus error codes; they must be caught before the cast to size_t, which
  // would turn them into huge sizes.
  if (bytes < 0) return std::unexpected(OpusCodecError::failed(bytes));
  return static_cast<size_t>(bytes);
}

void OpusEncoder::reset() { (void)opus_encoder_ctl(encoder_.get(), OPUS_RESET_STATE); }

}  // namespace halvern::capture
