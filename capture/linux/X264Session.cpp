/*
 * Runs H.264 compression on an x264 encoder. open() fills param_, creates the encoder and stores
 * the SPS and PPS; reconfigure() later edits the same param_, so values chosen at opening stay in
 * force. encodeFrame() notes the caller's handler as pending, feeds one picture and passes any
 * output through deliver(), which gathers the bytes in sampleBytes_ and emits them.
 * completeFrames() drains pictures x264 still holds and then drops handlers that got no output.
 * Without an encoder, encodeFrame() returns invalidSession and completeFrames() does nothing.
 */
#include "capture/linux/X264Session.hpp"

#include <cmath>
#include <cstring>

#include "capture/MediaStatus.hpp"
#include "capture/detail/NalUnit.hpp"

namespace halvern::capture {

using detail::kH264Pps;
using detail::kH264Sps;
using detail::kLengthPrefixBytes;

// Exactly one name matches per chroma mode: a 4:4:4 session rejects the High name, and a 4:2:0
// session rejects the 4:4:4 one.
bool X264Session::knowsProfile(std::string_view profile) const {
  return request_.chroma444 ? profile == "H264_High444Predictive_AutoLevel" : profile == "H264_High_AutoLevel";
}

int32_t X264Session::open() {
  if (request_.codec != VideoCodec::h264) return MediaStatus::parameterError;
  // Speed over quality picks the fastest preset that still uses CABAC and
  // the 8×8 transform of the High profiles.
  const char* preset = settings_.prioritizeSpeed ? "superfast" : "veryfast";
  // This call overwrites the whole of param_ with defaults, so it has to come before every
  // assignment below; anything set earlier would be lost.
  if (x264_param_default_preset(&param_, preset, settings_.realTime ? "zerolatency" : nullptr) < 0) {
    return MediaStatus::parameterError;
  }
  param_.i_width = request_.width;
  param_.i_height = request_.height;
  param_.i_csp = request_.chroma444 ? X264_CSP_I444 : X264_CSP_I420;
  param_.i_bitdepth = 8;
  param_.i_log_level = X264_LOG_NONE;

  // Constant-rate planning: variable-rate input would make x264 hold each
  // picture back until the next timestamp arrives. Timestamps still pass.
  param_.b_vfr_input = 0;
  // One tick is a microsecond, the unit of the i_pts set in encodeFrame().
  param_.i_timebase_num = 1;
  param_.i_timebase_den = 1'000'000;
  // The rate is kept to a thousandth of a frame: 29.97 becomes 29970/1000.
  param_.i_fps_num = static_cast<uint32_t>(std::lround(settings_.frameRate * 1000.0));
  param_.i_fps_den = 1000;

  if (!settings_.allowFrameReordering) param_.i_bframe = 0;
  // Both 0 and INT32_MAX mean no periodic key frames; 0 must not reach x264 as an interval.
  param_.i_keyint_max = settings_.maxKeyFrameInterval >= INT32_MAX || settings_.maxKeyFrameInterval == 0
                            ? X264_KEYINT_MAX_INFINITE
                            : settings_.maxKeyFrameInterval;
  param_.i_scenecut_threshold = 0;  // key frames only when asked for
  param_.b_intra_refresh = 0;

  param_.b_annexb = 0;          // 4-byte big-endian lengths instead of start codes
  param_.b_repeat_headers = 0;  // SPS/PPS travel as parameter sets

  param_.vui.i_colorprim = 1;  // BT.709
  param_.vui.i_transfer = 1;
  param_.vui.i_colmatrix = 1;
  param_.vui.b_fullrange = 0;

  param_.rc.i_rc_method = X264_RC_ABR;
  param_.rc.i_bitrate = bitrateKbps();
  param_.rc.i_vbv_max_bitrate = vbvMaxKbps();
  param_.rc.i_vbv_buffer_size = vbvBufferKbits();
  // An unset limit leaves the value the preset gave.
  if (settings_.maxQP) param_.rc.i_qp_max = *settings_.maxQP;
  if (settings_.minQP) param_.rc.i_qp_min = *settings_.minQP;

  // Applied after the settings because it checks them against the profile: 4:4:4 input under
  // "high" would fail here.
  if (x264_param_apply_profile(&param_, request_.chroma444 ? "high444" : "high") < 0) {
    return MediaStatus::parameterError;
  }
  encoder_.reset(x264_encoder_open(&param_));
  if (!encoder_) return MediaStatus::parameterError;

  x264_nal_t* nals = nullptr;
  int count = 0;
  if (x264_encoder_headers(encoder_.get(), &nals, &count) < 0) {
    encoder_.reset();
    return MediaStatus::invalidParameterSets;
  }
  parameterSets_.clear();
  for (int i = 0; i < count; ++i) {
    if (nals[i].i_type != kH264Sps && nals[i].i_type != kH264Pps) continue;  // the version SEI stays out
    // A NAL no longer than its 4-byte length prefix has no content. The prefix is cut off when
    // storing, so a payload of 30 bytes gives a parameter set of 26.
    if (nals[i].i_payload <= static_cast<int>(kLengthPrefixBytes)) continue;
    parameterSets_.emplace_back(nals[i].p_payload + kLengthPrefixBytes, nals[i].p_payload + nals[i].i_payload);
  }
  return MediaStatus::ok;
}

int32_t X264Session::reconfigure() {
  param_.rc.i_bitrate = bitrateKbps();
  // The VBV values are touched only while a data-rate limit is set; otherwise just the average
  // bitrate changes.
  if (settings_.dataRateLimit) {
    param_.rc.i_vbv_max_bitrate = vbvMaxKbps();
    param_.rc.i_vbv_buffer_size = vbvBufferKbits();
  }
  return x264_encoder_reconfig(encoder_.get(), &param_) < 0 ? MediaStatus::parameterError : MediaStatus::ok;
}

void X264Session::close() { encoder_.reset(); }

// Joins all NAL units of one picture, length prefixes included, into a single sample. emitSample()
// is told whether the picture is not a key frame, hence the comparison with 0.
void X264Session::deliver(x264_nal_t* nals, int count, const x264_picture_t& output) {
  sampleBytes_.clear();
  for (int i = 0; i < count; ++i) sampleBytes_.insert(sampleBytes_.end(), nals[i].p_payload, nals[i].p_payload + nals[i].i_payload);
  emitSample(output.b_keyframe == 0);
}

int32_t X264Session::encodeFrame(const PixelBuffer& picture, uint64_t timestampMicros, const EncodeOptions* options,
                                 const CompressionOutputHandler& handler) {
  if (invalid_ || !encoder_) return MediaStatus::invalidSession;
  const PixelBuffer* input = libraryInput(picture);
  if (input == nullptr) return MediaStatus::parameterError;

  x264_picture_t in;
  x264_picture_init(&in);
  switch (input->format()) {
    // NV12 fits the I420 setting made in open(): both are 4:2:0, and x264 accepts either layout as
    // input.
    case PixelFormat::nv12: in.img.i_csp = X264_CSP_NV12; break;
    case PixelFormat::i420: in.img.i_csp = X264_CSP_I420; break;
    default: in.img.i_csp = X264_CSP_I444; break;
  }
  in.img.i_plane = input->planeCount();
  for (int i = 0; i < input->planeCount(); ++i) {
    const PlaneView plane = input->plane(i);
    // Only pointers are set here; x264 copies the pixels during the encode call, so the buffer
    // need not outlive it.
    in.img.plane[i] = plane.data;
    in.img.i_stride[i] = plane.stride;
  }
  in.i_pts = static_cast<int64_t>(timestampMicros);
  in.i_type = options != nullptr && options->forceKeyFrame ? X264_TYPE_IDR : X264_TYPE_AUTO;

  x264_picture_t out;
  x264_nal_t* nals = nullptr;
  int count = 0;
  // Noted before encoding so that deliver() below finds the handler; if encoding fails, this
  // newest entry is taken back and older ones stay.
  notePending(handler);
  const int bytes = x264_encoder_encode(encoder_.get(), &nals, &count, &in, &out);
  if (bytes < 0) {
    forgetNewestPending();
    return MediaStatus::parameterError;
  }
  // With zero latency the picture comes straight out; otherwise it is
  // emitted by a later call or by completeFrames().
  if (bytes > 0) deliver(nals, count, out);
  return MediaStatus::ok;
}

void X264Session::completeFrames() {
  if (!encoder_) return;
  // A null input picture asks x264 for held-back output. A call may return 0 bytes while pictures
  // are still delayed, so the loop follows the delayed count and not the byte count.
  while (x264_encoder_delayed_frames(encoder_.get()) > 0) {
    x264_picture_t out;
    x264_nal_t* nals = nullptr;
    int count = 0;
    const int bytes = x264_encoder_encode(encoder_.get(), &nals, &count, nullptr, &out);
    if (bytes < 0) break;
    if (bytes > 0) deliver(nals, count, out);
  }
  dropPending();  // pictures the encoder never emitted
}

}  // namespace halvern::capture
