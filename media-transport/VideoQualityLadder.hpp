#pragma once

#include <cstdint>
#include <optional>

#include "media-transport/VideoContent.hpp"

namespace halvern::media_transport {

// Picks the (frame rate, scale) rung of a session from a fixed table,
// following the video bitrate the rate controller allows, what the encoder
// wants to send and what the path carried. It waits before stepping, damps
// repeated scale changes, refuses a scale change whose key frame the path
// could not carry quickly, and on relayed paths can hold a floor of 15 fps
// at 1280 × 720. Times in milliseconds, rates in bit/s.
class VideoQualityLadder {
 public:
  using Content = VideoContent;

  struct Rung {
    int64_t fps = 0;
    double scale = 1.0;  // share of width and height
    bool operator==(const Rung&) const = default;
  };

  struct Config {
    double fullRateBitsPerPixel = 1.0;  // need per pixel of a full picture at 60 fps
    double fpsExponent = 0.7;           // need ∝ (fps / 60)^exponent
    double downMargin = 0.9;
    double upMargin = 1.25;
    double downDwellMillis = 300;
    double upDwellMillis = 2000;
    double scaleUpDwellMillis = 3000;
    double minScaleChangeMillis = 3000;
    double keyframeCarryMillis = 300;
    double scaleUpAfterDownMillis = 3000;
    double flapWindowMillis = 10'000;
    double maxScaleUpAfterDownMillis = 24'000;
  };

  static constexpr Rung startRung{15, 0.5};
  static constexpr double relayFloorPixels = 921'600;
  static constexpr int64_t relayFloorFPS = 15;
  static constexpr double relayFloorOnMargin = 2.0;
  static constexpr double relayFloorOffMargin = 1.5;
  static constexpr double pressingShare = 0.7;
  static constexpr double atPathShare = 0.8;

  VideoQualityLadder(Config config, int64_t maxFPS, int64_t width, int64_t height, bool start);

  [[nodiscard]] Rung rung() const { return rung_; }
  [[nodiscard]] int64_t changes() const { return changes_; }
  [[nodiscard]] int64_t scaleChanges() const { return scaleChanges_; }
  [[nodiscard]] bool starting() const { return starting_; }
  [[nodiscard]] bool relayFloor() const { return relayFloor_; }
  [[nodiscard]] bool floorHolds() const { return floorHolds_; }
  [[nodiscard]] int64_t flaps() const { return flaps_; }

  void setRelayFloor(bool on);
  void setPicture(int64_t width, int64_t height);

  // Bits per second the rung needs.
  [[nodiscard]] double need(Rung rung) const;
  void noteKeyframe(double bytes, double pixels);
  // Bits of a key frame at the given scale, once one has been seen.
  [[nodiscard]] std::optional<double> keyframeBits(double scale) const;
  // Wait after a scale-down before scaling up again, doubled per flap.
  [[nodiscard]] double scaleUpWait() const;

  // Ends the start phase: at full quality when the start was fast.
  bool settleStart(bool fast, double nowMillis);
  bool goToTop(double nowMillis);
  // One step of the ladder; returns whether the rung changed. `demand` is
  // absent while the path is limited; `carried` is what the path carried.
  bool update(double videoBitrate, std::optional<double> demand, std::optional<double> carried, Content content,
              bool pathLimited, double nowMillis);

 private:
  struct Row {
    int64_t fps;
    double scale;
    bool still;
    bool moving;
  };
  static const Row kRows[11];

  [[nodiscard]] Rung effective(const Row& row) const;
  [[nodiscard]] static bool onLadder(const Row& row, Content content);
  [[nodiscard]] bool onLadder(Rung rung, Content content) const;
  [[nodiscard]] bool meetsFloor(Rung rung) const;
  [[nodiscard]] Rung relayFloorRung(Content content) const;
  [[nodiscard]] Rung top() const { return Rung{maxFPS_, 1.0}; }
  bool stepDown(double v, std::optional<double> carried, Content content, double n, bool recent, double now);
  bool stepUp(double v, std::optional<double> demand, std::optional<double> carried, Content content, double n,
              bool recent, double now);
  void changeRung(Rung to, double now);

  Config config_;
  int64_t maxFPS_;
  double pixels_;
  Rung rung_;
  int64_t changes_ = 0;
  int64_t scaleChanges_ = 0;
  std::optional<double> overSince_;
  std::optional<double> upSince_;
  std::optional<Rung> upCandidate_;
  std::optional<double> lastScaleChange_;
  std::optional<double> lastScaleDown_;
  std::optional<double> lastScaleUp_;
  int64_t flaps_ = 0;
  std::optional<double> keyframeCost_;
  bool starting_;
  bool relayFloor_ = false;
  bool floorHolds_ = false;
};

}  // namespace halvern::media_transport
