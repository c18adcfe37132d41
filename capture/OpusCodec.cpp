/*
 * Wraps libopus's encoder and decoder in two classes that report errors as std::expected values.
 * create() is the way in for both: it checks the channel count and frame size, makes the libopus
 * state and passes it to the constructor. Both numbers stay fixed from then on, and encode() and
 * decode() check the caller's buffers against them. The state carries history from one packet to
 * the next, so the packets of a stream must go through one object in order, with reset() between
 * unrelated streams.
 */
#include "capture/OpusEncoder.hpp"
// The decoder and the error share this file: together they are one thin
// layer over libopus.
#include "capture/OpusDecoder.hpp"

#include <algorithm>
#include <climits>

#include "capture/linux/OpusHandles.hpp"

namespace halvern::capture {

namespace {

constexpr int kMaxFrameSamples = 5760;  // 120 ms, libopus's longest packet

// Counts are samples per channel at 48 kHz, so 120 is 2.5 ms, 480 is 10 ms and 2880 is 60 ms.
bool isOpusFrameSize(int frameSamples) {
  switch (frameSamples) {
    case 120: case 240: case 480: case 960: case 1920: case 2880: return true;
    default: return false;
  }
}

}  // namespace

std::string OpusCodecError::describe() const {
  switch (kind) {
    case Kind::unavailable: return "unavailable(" + std::to_string(status) + ")";
    case Kind::failed: return "failed(" + std::to_string(status) + ")";
    case Kind::outputTooSmall: return "outputTooSmall";
  }
  // Reached only when kind holds a value outside the enum. With no default in the switch, a
  // compiler can warn about a new kind that is left out.
  return "unknown";
}

// ---- encoder ----------------------------------------------------------------

OpusEncoder::OpusEncoder(int channels, int frameSamples, ::OpusEncoder* encoder)
    : channels_(channels), frameSamples_(frameSamples), encoder_(encoder) {}

OpusEncoder::~OpusEncoder() { linux_opus::EncoderPtr{encoder_}; }

std::expected<std::unique_ptr<OpusEncoder>, OpusCodecError> OpusEncoder::create(int channels, int frameSamples,
                                                                                int32_t bitrate) {
  if (channels < 1 || channels > 2 || !isOpusFrameSize(frameSamples)) {
    return std::unexpected(OpusCodecError::unavailable(OPUS_BAD_ARG));
  }
  int status = OPUS_OK;
  // The local owner frees the state if setting the bitrate fails below.
  linux_opus::EncoderPtr encoder(opus_encoder_create(sampleRate, channels, OPUS_APPLICATION_AUDIO, &status));
  if (status != OPUS_OK || !encoder) return std::unexpected(OpusCodecError::unavailable(encoder ? status : 0));
  if (const int set = opus_encoder_ctl(encoder.get(), OPUS_SET_BITRATE(bitrate)); set != OPUS_OK) {
    return std::unexpected(OpusCodecError::failed(set));
  }
  return std::unique_ptr<OpusEncoder>(new OpusEncoder(channels, frameSamples, encoder.release()));
}

// Builds a complete encoder and throws it away, so each call costs an allocation and a set-up.
bool OpusEncoder::isAvailable(int channels) { return create(channels, 480, 128'000).has_value(); }

std::expected<void, OpusCodecError> OpusEncoder::setBitrate(int32_t bitsPerSecond) {
  if (const int status = opus_encoder_ctl(encoder_, OPUS_SET_BITRATE(bitsPerSecond)); status != OPUS_OK) {
    return std::unexpected(OpusCodecError::failed(status));
  }
  return {};
}

int32_t OpusEncoder::bitrate() const {
  opus_int32 value = 0;
  if (opus_encoder_ctl(encoder_, OPUS_GET_BITRATE(&value)) != OPUS_OK) return 0;
  return value;
}

std::expected<size_t, OpusCodecError> OpusEncoder::encode(std::span<const float> pcm, std::span<uint8_t> packet) {
  // libopus gets a bare pointer and a per-channel count, so the length has to be right here: 480
  // stereo samples need 960 floats.
  if (pcm.size() != static_cast<size_t>(channels_) * static_cast<size_t>(frameSamples_)) {
    return std::unexpected(OpusCodecError::failed(OPUS_BAD_ARG));
  }
  // libopus takes a 32-bit size; without the cap a larger span could turn into a negative capacity
  // in the cast.
  const auto capacity = static_cast<opus_int32>(std::min<size_t>(packet.size(), INT32_MAX));
  const opus_int32 bytes = opus_encode_float(encoder_, pcm.data(), frameSamples_, packet.data(), capacity);
  if (bytes < 0) return std::unexpected(OpusCodecError::failed(bytes));
  return static_cast<size_t>(bytes);
}

void OpusEncoder::reset() { (void)opus_encoder_ctl(encoder_, OPUS_RESET_STATE); }

// ---- decoder ----------------------------------------------------------------

OpusDecoder::OpusDecoder(int channels, int frameSamples, ::OpusDecoder* decoder)
    : channels_(channels), frameSamples_(frameSamples), decoder_(decoder) {}

OpusDecoder::~OpusDecoder() { linux_opus::DecoderPtr{decoder_}; }

std::expected<std::unique_ptr<OpusDecoder>, OpusCodecError> OpusDecoder::create(int channels, int frameSamples) {
  if (channels < 1 || channels > 2 || !isOpusFrameSize(frameSamples)) {
    return std::unexpected(OpusCodecError::unavailable(OPUS_BAD_ARG));
  }
  int status = OPUS_OK;
  linux_opus::DecoderPtr decoder(opus_decoder_create(sampleRate, channels, &status));
  if (status != OPUS_OK || !decoder) return std::unexpected(OpusCodecError::unavailable(decoder ? status : 0));
  return std::unique_ptr<OpusDecoder>(new OpusDecoder(channels, frameSamples, decoder.release()));
}

bool OpusDecoder::isAvailable(int channels) { return create(channels, 480).has_value(); }

std::expected<int, OpusCodecError> OpusDecoder::decode(std::optional<viewer_protocol::ByteView> packet,
                                                       std::span<float> pcm) {
  // Room for a full frame is required even if the packet is shorter, since concealing a loss
  // writes frameSamples_ samples per channel.
  const size_t needed = static_cast<size_t>(channels_) * static_cast<size_t>(frameSamples_);
  if (pcm.size() < needed) return std::unexpected(OpusCodecError::outputTooSmall());
  // Offers the room in whole frames so that a packet longer than frameSamples_ can fit: 12,000
  // stereo floats make 6000 frames, capped at 5760.
  const int frames = static_cast<int>(std::min<size_t>(pcm.size() / static_cast<size_t>(channels_), kMaxFrameSamples));
  const bool lost = !packet || packet->empty();
  // Null data with length 0 asks libopus to conceal a loss. The frame count then sets how much
  // sound is made up, hence frameSamples_ and not the whole buffer. The last 0 leaves in-band
  // error correction off.
  const int decoded = opus_decode_float(decoder_, lost ? nullptr : packet->data(),
                                        lost ? 0 : static_cast<opus_int32>(std::min<size_t>(packet->size(), INT32_MAX)),
                                        pcm.data(), lost ? frameSamples_ : frames, 0);
  if (decoded < 0) return std::unexpected(OpusCodecError::failed(decoded));
  return decoded;
}

void OpusDecoder::reset() { (void)opus_decoder_ctl(decoder_, OPUS_RESET_STATE); }

}  // namespace halvern::capture
