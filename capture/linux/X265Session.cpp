/*
 * Runs HEVC compression on an x265 encoder whose QP is chosen outside the library. open() creates
 * the parameters, encoder, rate loop and two reusable picture structures, and stores the VPS, SPS
 * and PPS. For each picture, encodeFrame() asks rateLoop_ for a QP and forces it; deliver()
 * reports the resulting size back to the loop before emitting the sample, so later choices follow
 * what was really produced. completeFrames() drains held pictures and drops handlers that got no
 * output.
 */
#include "capture/linux/X265Session.hpp"

#include <climits>
#include <cmath>

#include "capture/MediaStatus.hpp"
#include "capture/detail/NalUnit.hpp"

namespace halvern::capture {

using detail::kHevcPps;
using detail::kHevcSps;
using detail::kHevcVps;
using detail::kLengthPrefixBytes;

// Exactly one name matches per chroma mode, so a profile of the other mode is rejected.
bool X265Session::knowsProfile(std::string_view profile) const {
  return request_.chroma444 ? profile == "HEVC_Main444_AutoLevel" : profile == "HEVC_Main_AutoLevel";
}

int32_t X265Session::open() {
  if (request_.codec != VideoCodec::hevc) return MediaStatus::parameterError;
  // param_ is kept after opening, because encodeFrame() needs it to initialise each picture and to
  // read the colour format.
  param_.reset(x265_param_alloc());
  if (!param_) return MediaStatus::allocationFailed;
  x265_param* p = param_.get();
  const char* preset = settings_.prioritizeSpeed ? "ultrafast" : "superfast";
  // Fills in every parameter, so it has to run before the assignments below, which override the
  // preset.
  if (x265_param_default_preset(p, preset, settings_.realTime ? "zerolatency" : nullptr) < 0) {
    return MediaStatus::parameterError;
  }
  p->logLevel = X265_LOG_NONE;
  p->sourceWidth = request_.width;
  p->sourceHeight = request_.height;
  p->internalCsp = request_.chroma444 ? X265_CSP_I444 : X265_CSP_I420;
  p->internalBitDepth = 8;
  // Kept to a thousandth of a frame: 59.94 becomes 59940/1000.
  p->fpsNum = static_cast<uint32_t>(std::lround(settings_.frameRate * 1000.0));
  p->fpsDenom = 1000;

  if (!settings_.allowFrameReordering) p->bframes = 0;
  // -1 = one key frame at the start, then only forced ones.
  p->keyframeMax = settings_.maxKeyFrameInterval >= INT32_MAX || settings_.maxKeyFrameInterval == 0
                       ? -1
                       : settings_.maxKeyFrameInterval;
  p->scenecutThreshold = 0;
  p->bOpenGOP = 0;

  p->bAnnexB = 0;
  p->bRepeatHeaders = 0;
  p->bEmitInfoSEI = 0;  // no encoder-settings text in the stream

  p->vui.bEnableVideoSignalTypePresentFlag = 1;
  p->vui.videoFormat = 5;
  p->vui.bEnableVideoFullRangeFlag = 0;
  p->vui.bEnableColorDescriptionPresentFlag = 1;
  p->vui.colorPrimaries = 1;  // BT.709
  p->vui.transferCharacteristics = 1;
  p->vui.matrixCoeffs = 1;

  // Constant QP, forced per picture by rateLoop_ (see the header); the
  // configured QP is never used.
  p->rc.rateControlMode = X265_RC_CQP;
  p->rc.qp = 30;

  if (x265_param_apply_profile(p, request_.chroma444 ? "main444-8" : "main") < 0) return MediaStatus::parameterError;

  encoder_.reset(x265_encoder_open(p));
  if (!encoder_) return MediaStatus::parameterError;
  // A fresh loop for each opened encoder, so no rate history carries over. Unset limits open the
  // full 8-bit QP range, 0 to 51.
  rateLoop_.emplace(static_cast<double>(request_.width) * request_.height, request_.chroma444,
                    settings_.minQP.value_or(0), settings_.maxQP.value_or(51));
  // Makes the first picture given to this encoder a key frame.
  submitted_ = false;
  input_.reset(x265_picture_alloc());
  output_.reset(x265_picture_alloc());
  if (!input_ || !output_) return MediaStatus::allocationFailed;

  x265_nal* nals = nullptr;
  uint32_t count = 0;
  if (x265_encoder_headers(encoder_.get(), &nals, &count) < 0) return MediaStatus::invalidParameterSets;
  parameterSets_.clear();
  for (uint32_t i = 0; i < count; ++i) {
    const int type = static_cast<int>(nals[i].type);
    if (type != kHevcVps && type != kHevcSps && type != kHevcPps) continue;
    // Skips a NAL that is nothing but its 4-byte length prefix. Stored sets lose the prefix, so 24
    // bytes become 20.
    if (nals[i].sizeBytes <= kLengthPrefixBytes) continue;
    parameterSets_.emplace_back(nals[i].payload + kLengthPrefixBytes, nals[i].payload + nals[i].sizeBytes);
  }
  return MediaStatus::ok;
}

int32_t X265Session::reconfigure() {
  // The rate loop reads the settings for every picture.
  return MediaStatus::ok;
}

// Built anew from settings_ at each call, which is how a changed bitrate, frame rate or limit
// takes effect without touching the encoder.
detail::QpRateLoop::Target X265Session::rateTarget() const {
  return {static_cast<double>(settings_.bitrate), settings_.frameRate, settings_.dataRateLimit};
}

void X265Session::close() {
  encoder_.reset();
  input_.reset();
  output_.reset();
}

// Joins the NAL units of one picture into a sample, tells the rate loop its type, QP and size in
// bytes, then emits it. The size is read before emitSample() is given the buffer's content.
void X265Session::deliver(const x265_nal* nals, uint32_t count, const x265_picture& output) {
  sampleBytes_.clear();
  for (uint32_t i = 0; i < count; ++i) {
    sampleBytes_.insert(sampleBytes_.end(), nals[i].payload, nals[i].payload + nals[i].sizeBytes);
  }
  // Only IDR pictures count as key frames, matching the type that encodeFrame() forces.
  const bool key = output.sliceType == X265_TYPE_IDR;
  if (rateLoop_) {
    const int qp = static_cast<int>(std::lround(output.frameData.qp));  // the forced QP (no adaptive offsets in CQP)
    rateLoop_->noteOutput(key, qp, sampleBytes_.size(), rateTarget());
  }
  emitSample(!key);
}

int32_t X265Session::encodeFrame(const PixelBuffer& picture, uint64_t timestampMicros, const EncodeOptions* options,
                                 const CompressionOutputHandler& handler) {
  if (invalid_ || !encoder_) return MediaStatus::invalidSession;
  const PixelBuffer* input = libraryInput(picture);
  if (input == nullptr) return MediaStatus::parameterError;
  if (input->format() == PixelFormat::nv12) {
    // x265 takes planar input only.
    return MediaStatus::parameterError;
  }

  x265_picture* in = input_.get();
  // input_ is reused, so this clears the previous picture's slice type and forced QP before new
  // values go in.
  x265_picture_init(param_.get(), in);
  in->colorSpace = param_->internalCsp;
  in->bitDepth = 8;
  // Three planes are certain here: NV12, the two-plane format, was turned away above.
  for (int i = 0; i < 3; ++i) {
    const PlaneView plane = input->plane(i);
    in->planes[i] = plane.data;
    in->stride[i] = plane.stride;
  }
  in->pts = static_cast<int64_t>(timestampMicros);
  const bool key = !submitted_ || (options != nullptr && options->forceKeyFrame);
  in->sliceType = key ? X265_TYPE_IDR : X265_TYPE_AUTO;
  // A chosen QP of 30 goes in as 31, and QP 0 as 1; without the offset, 0 would hand the choice
  // back to x265.
  in->forceqp = rateLoop_->nextQp(key, rateTarget()) + 1;  // x265 takes QP + 1 (0 = its own choice)

  // Noted before the encode call so that deliver() has a handler to serve; a failed call takes
  // back just this newest entry.
  notePending(handler);
  x265_nal* nals = nullptr;
  uint32_t count = 0;
  const int pictures = x265_encoder_encode(encoder_.get(), &nals, &count, in, output_.get());
  if (pictures < 0) {
    forgetNewestPending();
    return MediaStatus::parameterError;
  }
  // Set only after success: if the first picture fails, the next one is still forced to be a key
  // frame.
  submitted_ = true;
  if (pictures > 0) deliver(nals, count, *output_);
  return MediaStatus::ok;
}

void X265Session::completeFrames() {
  // A null picture ends x265's stream for good, so drain only when a
  // picture is actually held back (never with zero-latency tuning).
  if (encoder_ && hasPending()) {
    for (;;) {
      x265_nal* nals = nullptr;
      uint32_t count = 0;
      const int pictures = x265_encoder_encode(encoder_.get(), &nals, &count, nullptr, output_.get());
      // Zero means that nothing is left and a negative value is an error; both end the drain.
      if (pictures <= 0) break;
      deliver(nals, count, *output_);
    }
  }
  // Runs even when there is no encoder, so handlers still waiting are dropped in that case too.
  dropPending();
}

}  // namespace halvern::capture
