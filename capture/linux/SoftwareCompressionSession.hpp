#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "capture/CompressionSession.hpp"
#include "capture/linux/SwsConverter.hpp"

namespace halvern::capture {

// The property bookkeeping shared by the x264 and x265 sessions. Properties
// are collected until prepareToEncodeFrames() opens the library encoder;
// afterwards the rate settings are applied by reconfiguration and the rest
// are refused. Input the library cannot take directly (BGRA, or a layout of
// the other chroma format) is converted into one reused buffer.
class SoftwareCompressionSession : public CompressionSession {
 public:
  struct Settings {
    bool realTime = false;
    bool allowFrameReordering = true;
    std::string profile;
    double frameRate = 60.0;
    int64_t bitrate = 0;
    int32_t maxKeyFrameInterval = 0;
    double maxKeyFrameIntervalDuration = 0;
    bool prioritizeSpeed = false;
    std::optional<std::pair<double, double>> dataRateLimit;  // (bytes, seconds)
    std::optional<int> maxQP;
    std::optional<int> minQP;
  };

  explicit SoftwareCompressionSession(const CompressionSessionRequest& request) : request_(request) {}

  [[nodiscard]] bool isHardwareAccelerated() const override { return false; }
  [[nodiscard]] int32_t setRealTime(bool on) override;
  [[nodiscard]] int32_t setAllowFrameReordering(bool on) override;
  [[nodiscard]] int32_t setProfileLevel(std::string_view profile) override;
  [[nodiscard]] int32_t setExpectedFrameRate(double framesPerSecond) override;
  [[nodiscard]] int32_t setAverageBitRate(int64_t bitsPerSecond) override;
  [[nodiscard]] int32_t setMaxKeyFrameInterval(int32_t frames) override;
  [[nodiscard]] int32_t setMaxKeyFrameIntervalDuration(double seconds) override;
  [[nodiscard]] int32_t setPrioritizeEncodingSpeedOverQuality(bool on) override;
  [[nodiscard]] int32_t setDataRateLimit(double bytes, double seconds) override;
  [[nodiscard]] int32_t setMaxAllowedFrameQP(int qp) override;
  [[nodiscard]] int32_t setMinAllowedFrameQP(int qp) override;
  // Neither library offers acknowledged long-term references: refused.
  [[nodiscard]] int32_t enableLongTermReferences(bool on) override;
  [[nodiscard]] int32_t prepareToEncodeFrames() override;
  void invalidate() override;

  [[nodiscard]] const Settings& settings() const { return settings_; }

 protected:
  // Opens the library encoder from settings_; a status.
  [[nodiscard]] virtual int32_t open() = 0;
  // Applies changed rate settings to the open encoder; a status.
  [[nodiscard]] virtual int32_t reconfigure() = 0;
  virtual void close() = 0;
  // The profile names this codec knows (first: 4:2:0, second: 4:4:4).
  [[nodiscard]] virtual bool knowsProfile(std::string_view profile) const = 0;
  // The picture in a layout the library takes: `picture` itself or the
  // reused conversion buffer; null when conversion failed.
  [[nodiscard]] const PixelBuffer* libraryInput(const PixelBuffer& picture);

  // Output bookkeeping: the libraries emit pictures in submission order, so
  // each emitted sample goes to the oldest handler still waiting.
  void notePending(const CompressionOutputHandler& handler) { pending_.push_back(handler); }
  void forgetNewestPending() { pending_.pop_back(); }
  [[nodiscard]] bool hasPending() const { return !pending_.empty(); }
  // Hands sampleBytes_ (with the parameter sets) to the oldest handler.
  void emitSample(bool notSync);
  // Tells every waiting handler that its picture was dropped.
  void dropPending();

  // Rate-control figures in the libraries' units.
  [[nodiscard]] int bitrateKbps() const;
  [[nodiscard]] int vbvMaxKbps() const;     // 0 without a data-rate limit (then no VBV)
  [[nodiscard]] int vbvBufferKbits() const;

  CompressionSessionRequest request_;
  Settings settings_;
  bool open_ = false;
  double openedFrameRate_ = 0;  // settings_.frameRate when the library opened
  bool invalid_ = false;
  std::vector<base::Bytes> parameterSets_;
  base::Bytes sampleBytes_;  // reused output storage

 private:
  std::deque<CompressionOutputHandler> pending_;  // oldest first
  std::optional<PixelBuffer> converted_;
  SwsConverter converter_;
};

}  // namespace halvern::capture
