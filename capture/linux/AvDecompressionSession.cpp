/*
 * Decodes one length-prefixed sample per call: decodeFrame checks all the prefixes, builds a
 * start-coded packet in a reused buffer, sends it to libavcodec and converts at most one resulting
 * frame to the output pixel format. make opens the codec context this relies on; invalidate frees
 * it, after which decoding returns invalidSession and no description is accepted. sent_ remembers
 * the description last written to the stream and so decides when parameter sets are repeated.
 */
#include "capture/linux/AvDecompressionSession.hpp"

extern "C" {
#include <libavutil/error.h>
}

#include "capture/MediaStatus.hpp"
#include "capture/detail/NalUnit.hpp"

namespace halvern::capture {

namespace {

constexpr uint8_t kStartCode[] = {0, 0, 0, 1};

// The unit is copied unchanged, since both framings carry the same NAL bytes and differ only in
// what precedes them.
void appendStartCoded(base::Bytes& out, base::ByteView unit) {
  out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
  out.insert(out.end(), unit.begin(), unit.end());
}

// For H.264 only IDR units count (0x65 gives type 5); for HEVC the whole random-access range does
// (0x26 gives type 19).
bool isKeyUnit(VideoCodec codec, uint8_t firstByte) {
  if (codec == VideoCodec::h264) return detail::h264NalType(firstByte) == detail::kH264Idr;
  return detail::isHevcRandomAccess(detail::hevcNalType(firstByte));
}

}  // namespace

std::expected<std::unique_ptr<AvDecompressionSession>, int32_t> AvDecompressionSession::make(
    const VideoFormatDescription& description, PixelFormat outputPixelFormat) {
  const AVCodec* codec = avcodec_find_decoder(description.codec == VideoCodec::h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC);
  if (codec == nullptr) return std::unexpected(MediaStatus::coderNotFound);
  std::unique_ptr<AvDecompressionSession> session(new AvDecompressionSession(description.codec, outputPixelFormat));
  session->context_.reset(avcodec_alloc_context3(codec));
  session->packet_.reset(av_packet_alloc());
  session->frame_.reset(av_frame_alloc());
  if (!session->context_ || !session->packet_ || !session->frame_) return std::unexpected(MediaStatus::allocationFailed);
  AVCodecContext* context = session->context_.get();
  context->flags |= AV_CODEC_FLAG_LOW_DELAY;
  // Slice threads keep one-in, one-out; frame threads would delay output.
  context->thread_type = FF_THREAD_SLICE;
  // Zero lets libavcodec choose the number of threads.
  context->thread_count = 0;
  if (const int status = avcodec_open2(context, codec, nullptr); status < 0) return std::unexpected(status);
  return session;
}

bool AvDecompressionSession::canAcceptFormatDescription(const VideoFormatDescription& description) const {
  // libavcodec follows new parameter sets in the stream by itself.
  return context_ != nullptr && description.codec == codec_;
}

int32_t AvDecompressionSession::decodeFrame(base::ByteView sample, const VideoFormatDescription& description,
                                            std::optional<PixelBuffer>& image) {
  if (!context_) return MediaStatus::invalidSession;
  annexB_.clear();

  // Walk the length prefixes first: a length that overruns the sample is bad data.
  bool key = false;
  size_t offset = 0;
  // Units are gathered before anything is written, because a key unit may follow others in the
  // sample and the parameter sets must precede them all.
  std::vector<std::pair<size_t, size_t>> units;
  while (offset < sample.size()) {
    if (sample.size() - offset < 4) return MediaStatus::badData;
    const size_t length = (size_t{sample[offset]} << 24) | (size_t{sample[offset + 1]} << 16) |
                          (size_t{sample[offset + 2]} << 8) | size_t{sample[offset + 3]};
    offset += 4;
    // Comparing with the bytes left avoids overflow in offset + length. Refusing zero also
    // guarantees that sample[offset] exists for the key check. A prefix of 00 00 00 05 with 3
    // bytes left is bad data.
    if (length == 0 || length > sample.size() - offset) return MediaStatus::badData;
    key = key || isKeyUnit(codec_, sample[offset]);
    units.emplace_back(offset, length);
    offset += length;
  }

  // sent_ is empty before the first sample, so the stream opens with parameter sets even without a
  // key unit.
  if (key || !sent_ || *sent_ != description) {
    for (const base::Bytes& set : description.parameterSets) appendStartCoded(annexB_, set);
    sent_ = description;
  }
  for (const auto& [start, length] : units) appendStartCoded(annexB_, sample.subspan(start, length));

  av_packet_unref(packet_.get());
  packet_->data = annexB_.data();
  packet_->size = static_cast<int>(annexB_.size());
  int status = avcodec_send_packet(context_.get(), packet_.get());
  // The packet only borrows annexB_, so the pointer is dropped before a later call can reallocate
  // that buffer.
  packet_->data = nullptr;
  packet_->size = 0;
  if (status < 0) return status == AVERROR_INVALIDDATA ? MediaStatus::badData : status;

  status = avcodec_receive_frame(context_.get(), frame_.get());
  if (status == AVERROR(EAGAIN)) return MediaStatus::ok;  // no image yet
  if (status < 0) return status == AVERROR_INVALIDDATA ? MediaStatus::badData : status;
  // libavcodec can return a damaged picture as a success, so the flags are checked before the
  // frame is used.
  if ((frame_->flags & AV_FRAME_FLAG_CORRUPT) != 0 || frame_->decode_error_flags != 0) {
    av_frame_unref(frame_.get());
    return MediaStatus::badData;
  }

  // The size comes from the decoded frame, so a new resolution needs no new session. If the buffer
  // or the conversion fails, image is left empty while the status stays ok, so callers must check
  // image too.
  image = PixelBuffer::make(outputPixelFormat_, frame_->width, frame_->height);
  if (image && converter_.transferFrame(*frame_, *image) != MediaStatus::ok) image.reset();
  av_frame_unref(frame_.get());
  return MediaStatus::ok;
}

void AvDecompressionSession::invalidate() { context_.reset(); }

DecompressionSessionFactory systemDecompressionSessionFactory(PixelFormat outputPixelFormat) {
  // The format is captured by value, so the factory can outlive this call.
  return [outputPixelFormat](const VideoFormatDescription& description, bool requireHardware)
             -> std::expected<std::unique_ptr<DecompressionSession>, int32_t> {
    if (requireHardware) return std::unexpected(MediaStatus::coderNotFound);
    auto session = AvDecompressionSession::make(description, outputPixelFormat);
    if (!session) return std::unexpected(session.error());
    return std::unique_ptr<DecompressionSession>(std::move(*session));
  };
}

}  // namespace halvern::capture
