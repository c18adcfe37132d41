#include "capture/linux/SoftwareCompressionSession.hpp"

#include <algorithm>
#include <cmath>

#include "capture/MediaStatus.hpp"

namespace halvern::capture {

namespace {

constexpr int kMaxKbps = 2'000'000'000 / 1000;

int clampKbps(double bitsPerSecond) {
  const double kbps = std::floor(bitsPerSecond / 1000.0);
  return static_cast<int>(std::clamp(kbps, 1.0, static_cast<double>(kMaxKbps)));
}

}  // namespace

int32_t SoftwareCompressionSession::setRealTime(bool on) {
  if (open_) return MediaStatus::propertyNotSupported;
  settings_.realTime = on;
  return MediaStatus::ok;
}

int32_t SoftwareCompressionSession::setAllowFrameReordering(bool on) {
  if (open_) return MediaStatus::propertyNotSupported;
  settings_.allowFrameReordering = on;
  return MediaStatus::ok;
}

int32_t SoftwareCompressionSession::setProfileLevel(std::string_view profile) {
  if (open_) return MediaStatus::propertyNotSupported;
  if (!knowsProfile(profile)) return MediaStatus::propertyNotSupported;
  settings_.profile = std::string(profile);
  return MediaStatus::ok;
}

int32_t SoftwareCompressionSession::setExpectedFrameRate(double framesPerSecond) {
  if (!(framesPerSecond > 0) || !std::isfinite(framesPerSecond)) return MediaStatus::parameterError;
  settings_.frameRate = framesPerSecond;
  // The libraries plan bits per picture from the rate they were opened with;
  // a new rate rescales the bitrate they are given (see bitrateKbps()).
  return open_ ? reconfigure() : MediaStatus::ok;
}

int32_t SoftwareCompressionSession::setAverageBitRate(int64_t bitsPerSecond) {
  if (bitsPerSecond <= 0) return MediaStatus::parameterError;
  settings_.bitrate = bitsPerSecond;
  return open_ ? reconfigure() : MediaStatus::ok;
}

int32_t SoftwareCompressionSession::setMaxKeyFrameInterval(int32_t frames) {
  if (open_) return MediaStatus::propertyNotSupported;
  if (frames < 0) return MediaStatus::parameterError;
  settings_.maxKeyFrameInterval = frames;
  return MediaStatus::ok;
}

int32_t SoftwareCompressionSession::setMaxKeyFrameIntervalDuration(double seconds) {
  if (open_) return MediaStatus::propertyNotSupported;
  if (seconds < 0) return MediaStatus::parameterError;
  settings_.maxKeyFrameIntervalDuration = seconds;
  return MediaStatus::ok;
}

int32_t SoftwareCompressionSession::setPrioritizeEncodingSpeedOverQuality(bool on) {
  if (open_) return MediaStatus::propertyNotSupported;
  settings_.prioritizeSpeed = on;
  return MediaStatus::ok;
}

int32_t SoftwareCompressionSession::setDataRateLimit(double bytes, double seconds) {
  if (!(bytes > 0) || !(seconds > 0)) return MediaStatus::parameterError;
  // The library's VBV cannot be switched on after opening.
  if (open_ && !settings_.dataRateLimit) return MediaStatus::propertyNotSupported;
  settings_.dataRateLimit = std::make_pair(bytes, seconds);
  return open_ ? reconfigure() : MediaStatus::ok;
}

int32_t SoftwareCompressionSession::setMaxAllowedFrameQP(int qp) {
  if (open_) return MediaStatus::propertyNotSupported;
  if (qp < 0 || qp > 51) return MediaStatus::parameterError;
  settings_.maxQP = qp;
  return MediaStatus::ok;
}

int32_t SoftwareCompressionSession::setMinAllowedFrameQP(int qp) {
  if (open_) return MediaStatus::propertyNotSupported;
  if (qp < 0 || qp > 51) return MediaStatus::parameterError;
  settings_.minQP = qp;
  return MediaStatus::ok;
}

int32_t SoftwareCompressionSession::enableLongTermReferences(bool on) {
  return on ? MediaStatus::propertyNotSupported : MediaStatus::ok;
}

int32_t SoftwareCompressionSession::prepareToEncodeFrames() {
  if (invalid_) return MediaStatus::invalidSession;
  if (open_) return MediaStatus::ok;
  if (settings_.bitrate <= 0 || settings_.profile.empty()) return MediaStatus::parameterError;
  openedFrameRate_ = settings_.frameRate;
  const int32_t status = open();
  open_ = status == MediaStatus::ok;
  return status;
}

void SoftwareCompressionSession::invalidate() {
  if (open_) close();
  open_ = false;
  invalid_ = true;
}

void SoftwareCompressionSession::emitSample(bool notSync) {
  if (pending_.empty()) return;
  const CompressionOutputHandler handler = std::move(pending_.front());
  pending_.pop_front();
  CompressedSample sample;
  sample.data = sampleBytes_;
  sample.notSync = notSync;
  sample.parameterSets = parameterSets_;
  handler(MediaStatus::ok, &sample);
}

void SoftwareCompressionSession::dropPending() {
  while (!pending_.empty()) {
    const CompressionOutputHandler handler = std::move(pending_.front());
    pending_.pop_front();
    handler(MediaStatus::ok, nullptr);
  }
}

const PixelBuffer* SoftwareCompressionSession::libraryInput(const PixelBuffer& picture) {
  const bool direct = request_.chroma444 ? picture.format() == PixelFormat::i444
                                      : (picture.format() == PixelFormat::i420 || picture.format() == PixelFormat::nv12);
  if (direct && picture.width() == request_.width && picture.height() == request_.height) return &picture;
  if (!converted_) {
    converted_ = PixelBuffer::make(request_.chroma444 ? PixelFormat::i444 : PixelFormat::i420, request_.width, request_.height);
    if (!converted_) return nullptr;
  }
  if (converter_.transfer(picture, *converted_) != MediaStatus::ok) return nullptr;
  return &*converted_;
}

int SoftwareCompressionSession::bitrateKbps() const {
  // Opened at F pictures per second, the library gives each picture
  // bitrate ÷ F; at the current rate f the stream must still average the
  // bitrate, so it is told bitrate × F ÷ f.
  const double scale = openedFrameRate_ > 0 ? openedFrameRate_ / settings_.frameRate : 1.0;
  return clampKbps(static_cast<double>(settings_.bitrate) * scale);
}

// x264's average-bitrate control follows a changed target only when the VBV
// rate equals it (it then plans against the buffer), so the limit "at most
// B bytes over S seconds" becomes a VBV at the average rate R with a buffer
// of 8B − R·S bits: over any S seconds at most R·S + 8B − R·S.
int SoftwareCompressionSession::vbvMaxKbps() const {
  if (!settings_.dataRateLimit) return 0;
  return bitrateKbps();
}

int SoftwareCompressionSession::vbvBufferKbits() const {
  if (!settings_.dataRateLimit) return 0;
  const auto [bytes, seconds] = *settings_.dataRateLimit;
  const double rate = static_cast<double>(settings_.bitrate);
  // At least two pictures' worth, so that a single picture always fits.
  const double floor = 2.0 * rate / std::max(settings_.frameRate, 1.0);
  return clampKbps(std::max(bytes * 8.0 - rate * seconds, floor));
}

}  // namespace halvern::capture
