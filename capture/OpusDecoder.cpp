/*
 * Decodes Opus packets through a libopus state that the object owns from create() until its
 * destruction. The channel count and frame size given to create() decide how much room decode()
 * demands and how much sound it makes up for a lost packet. Concealment builds on the packets
 * decoded before it, so a loss must be reported in its place in the sequence, not skipped.
 */
#include "capture/OpusDecoder.hpp"

#include <algorithm>
#include <climits>

#include "capture/linux/OpusHandles.hpp"
#include "capture/detail/OpusFrameSize.hpp"

namespace halvern::capture {

namespace {

constexpr int kMaxFrameSamples = 5760;  // 120 ms, libopus's longest packet

}  // namespace

OpusDecoder::OpusDecoder(int channels, int frameSamples, ::OpusDecoder* decoder)
    : channels_(channels), frameSamples_(frameSamples), decoder_(decoder) {}

OpusDecoder::~OpusDecoder() = default;

void OpusDecoder::Release::operator()(::OpusDecoder* decoder) const noexcept { linux_opus::DecoderDeleter{}(decoder); }

std::expected<std::unique_ptr<OpusDecoder>, OpusCodecError> OpusDecoder::create(int channels, int frameSamples) {
  if (channels < 1 || channels > 2 || !detail::isOpusFrameSize(frameSamples)) {
    return std::unexpected(OpusCodecError::unavailable(OPUS_BAD_ARG));
  }
  int status = OPUS_OK;
  linux_opus::DecoderPtr decoder(opus_decoder_create(sampleRate, channels, &status));
  if (status != OPUS_OK || !decoder) return std::unexpected(OpusCodecError::unavailable(decoder ? status : 0));
  // std::make_unique cannot reach the private constructor. release() gives up the local ownership,
  // so the state has one owner at a time.
  return std::unique_ptr<OpusDecoder>(new OpusDecoder(channels, frameSamples, decoder.release()));
}

bool OpusDecoder::isAvailable(int channels) { return create(channels, 480).has_value(); }

std::expected<int, OpusCodecError> OpusDecoder::decode(std::optional<base::ByteView> packet,
                                                       std::span<float> pcm) {
  const size_t needed = static_cast<size_t>(channels_) * static_cast<size_t>(frameSamples_);
  if (pcm.size() < needed) return std::unexpected(OpusCodecError::outputTooSmall());
  // Division by the channel count turns floats into frames: 1920 stereo floats hold 960.
  const int frames = static_cast<int>(std::min<size_t>(pcm.size() / static_cast<size_t>(channels_), kMaxFrameSamples));
  const bool lost = !packet || packet->empty();
  const int decoded = opus_decode_float(decoder_.get(), lost ? nullptr : packet->data(),
                                        lost ? 0 : static_cast<opus_int32>(std::min<size_t>(packet->size(), INT32_MAX)),
                                        pcm.data(), lost ? frameSamples_ : frames, 0);
  if (decoded < 0) return std::unexpected(OpusCodecError::failed(decoded));
  // Counted per channel: 480 from a stereo decoder means 960 floats were written.
  return decoded;
}

void OpusDecoder::reset() { (void)opus_decoder_ctl(decoder_.get(), OPUS_RESET_STATE); }

}  // namespace halvern::capture
