/*
 * Steps a session's frame rate and scale down or up by comparing the allowed bitrate with what
 * each table row is estimated to need. While the start phase lasts, update does nothing;
 * settleStart has to end it first. After that, update settles the relay floor, then hands over to
 * stepDown when the rate presses on the path and falls short, and otherwise to stepUp. Rung
 * changes after construction go through changeRung, which keeps the timers that both directions
 * consult. With the default exponent the table runs from the most to the least demanding row, so
 * the direction of a scan decides which match wins.
 */
#include "media-transport/VideoQualityLadder.hpp"

#include <algorithm>
#include <iterator>
#include <cmath>

namespace halvern::media_transport {

// Moving pictures give up scale first, still pictures frame rate first.
const VideoQualityLadder::Row VideoQualityLadder::kRows[11] = {
    {60, 1.0, true, true},  {30, 1.0, true, true},   {15, 1.0, true, false}, {30, 0.75, false, true},
    {10, 1.0, true, false}, {15, 0.75, false, true}, {5, 1.0, true, false},  {5, 0.75, true, false},
    {15, 0.5, false, true}, {10, 0.5, false, true},  {5, 0.5, true, true},
};

namespace {

double pictureOf(int64_t width, int64_t height) {
  const double p = static_cast<double>(width) * static_cast<double>(height);
  return p < 1 ? 1 : p;
}

}  // namespace

// A source of 14 fps or less starts at its own rate and half scale, since startRung would exceed
// what it delivers.
VideoQualityLadder::VideoQualityLadder(Config config, int64_t maxFPS, int64_t width, int64_t height, bool start)
    : config_(config), maxFPS_(std::max<int64_t>(maxFPS, 1)), pixels_(pictureOf(width, height)), starting_(start) {
  if (start) {
    rung_ = maxFPS_ > 14 ? startRung : Rung{maxFPS_, 0.5};
  } else {
    rung_ = top();
  }
}

// Switching the floor on does not make it hold yet; update decides that from the carried rate.
// Switching it off releases it at once.
void VideoQualityLadder::setRelayFloor(bool on) {
  relayFloor_ = on;
  if (!on) floorHolds_ = false;
}

void VideoQualityLadder::setPicture(int64_t width, int64_t height) { pixels_ = pictureOf(width, height); }

// With the default settings, 1280 × 720 at 60 fps and full scale needs 921,600 bit/s, and 30 fps
// still needs about 567,000, because the exponent makes the need fall more slowly than the frame
// rate.
double VideoQualityLadder::need(Rung rung) const {
  const double fps = static_cast<double>(std::min(maxFPS_, rung.fps));
  return config_.fullRateBitsPerPixel * pixels_ * rung.scale * rung.scale * std::pow(fps / 60.0, config_.fpsExponent);
}

// A costlier key frame counts at once, while a cheaper one lowers the estimate by at most a
// quarter: a stored 100 followed by a sample of 40 gives 75.
void VideoQualityLadder::noteKeyframe(double bytes, double pixels) {
  if (bytes <= 0 || pixels <= 0) return;
  const double sample = bytes * 8 / std::pow(pixels, 0.75);
  keyframeCost_ = std::max(sample, 0.75 * keyframeCost_.value_or(sample));
}

// The 0.75 power must match the one in noteKeyframe. At half scale a key frame is expected to take
// about 35% of its full-size bits.
std::optional<double> VideoQualityLadder::keyframeBits(double scale) const {
  if (!keyframeCost_) return std::nullopt;
  return *keyframeCost_ * std::pow(scale * scale * pixels_, 0.75);
}

// With the defaults the wait is 3, 6, 12 and then 24 s for 0, 1, 2 and 3 flaps, and stays there.
double VideoQualityLadder::scaleUpWait() const {
  return std::min(config_.scaleUpAfterDownMillis * std::pow(2.0, static_cast<double>(std::min<int64_t>(flaps_, 8))),
                  config_.maxScaleUpAfterDownMillis);
}

VideoQualityLadder::Rung VideoQualityLadder::effective(const Row& row) const {
  return Rung{std::min(maxFPS_, row.fps), row.scale};
}

bool VideoQualityLadder::onLadder(const Row& row, Content content) {
  return content == Content::moving ? row.moving : row.still;
}

bool VideoQualityLadder::onLadder(Rung rung, Content content) const {
  return std::any_of(std::begin(kRows), std::end(kRows),
                     [&](const Row& row) { return onLadder(row, content) && effective(row) == rung; });
}

// A source too slow or too small for the floor must keep its full rate or size instead. At 1920 ×
// 1080, scale 0.75 leaves 1,166,400 pixels and passes, while 0.5 leaves 518,400 and fails.
bool VideoQualityLadder::meetsFloor(Rung rung) const {
  const bool fpsOk = maxFPS_ > 14 ? rung.fps >= relayFloorFPS : rung.fps >= maxFPS_;
  const double scaled = rung.scale * rung.scale * pixels_;
  // 920,678.4 is 0.999 of 1280 × 720: rounding in the scale must not fail a full-size rung.
  const bool sizeOk = pixels_ >= relayFloorPixels ? scaled >= 0.999 * relayFloorPixels : scaled >= 0.999 * pixels_;
  return fpsOk && sizeOk;
}

// Scans from the cheapest row up. For 1920 × 1080 at 60 fps this gives 15 fps at 0.75 for moving
// pictures, but 15 fps at full scale for still ones.
VideoQualityLadder::Rung VideoQualityLadder::relayFloorRung(Content content) const {
  for (int i = 10; i >= 0; --i) {
    const Row& row = kRows[i];
    if (onLadder(row, content) && meetsFloor(effective(row))) return effective(row);
  }
  return Rung{std::min<int64_t>(maxFPS_, 15), 1.0};
}

bool VideoQualityLadder::settleStart(bool fast, double nowMillis) {
  if (!starting_) return false;
  starting_ = false;
  if (fast && rung_ != top()) {
    changeRung(top(), nowMillis);
    return true;
  }
  // Counts the end of the start phase as a scale change, so stepUp and stepDown keep the scale for
  // the first minScaleChangeMillis.
  lastScaleChange_ = nowMillis;
  return false;
}

bool VideoQualityLadder::goToTop(double nowMillis) {
  if (starting_ || rung_ == top()) return false;
  changeRung(top(), nowMillis);
  return true;
}

bool VideoQualityLadder::update(double v, std::optional<double> demand, std::optional<double> carried,
                                Content content, bool pathLimited, double now) {
  if (starting_) return false;
  // Two margins keep the floor from toggling: with a floor need of 400,000 bit/s it takes hold
  // from 800,000 carried and lets go below 600,000. In between it keeps its state.
  if (relayFloor_) {
    const double f = need(relayFloorRung(content));
    if (carried) {
      if (*carried >= relayFloorOnMargin * f) {
        floorHolds_ = true;
      } else if (*carried < relayFloorOffMargin * f) {
        floorHolds_ = false;
      }
    } else if (f > 0) {
      floorHolds_ = false;
    }
  }
  // Jumps to the floor without dwell, spacing or key frame checks.
  if (floorHolds_ && !meetsFloor(rung_)) {
    changeRung(relayFloorRung(content), now);
    return true;
  }
  const double n = need(rung_);
  const bool recent = lastScaleChange_ && now - *lastScaleChange_ < config_.minScaleChangeMillis;
  // A low bitrate is a reason to step down only if the encoder uses it and the path is near its
  // limit. At 1,000,000 bit/s allowed, a demand of 600,000 is below the 0.7 share and does not
  // press.
  bool pressing;
  if (!demand) {
    pressing = pathLimited || !carried || v >= atPathShare * *carried;
  } else {
    const bool d = *demand >= pressingShare * v;
    pressing = (pathLimited || !carried) ? d : d && v >= atPathShare * *carried;
  }
  if (pressing && v < config_.downMargin * n) return stepDown(v, carried, content, n, recent, now);
  // Pressure must be unbroken to count towards the down dwell, so one update without it starts the
  // wait afresh.
  overSince_.reset();
  return stepUp(v, demand, carried, content, n, recent, now);
}

bool VideoQualityLadder::stepDown(double v, std::optional<double> carried, Content content, double n, bool recent,
                                  double now) {
  upSince_.reset();
  if (!overSince_) overSince_ = now;
  if (now - *overSince_ < config_.downDwellMillis) return false;

  // One pass finds the first affordable ladder rung, the first at the present scale, and the first
  // that only lowers the frame rate, which may lie off the ladder. Each must need less than the
  // current rung, so a step down cannot raise the load.
  std::optional<Rung> target, sameScale, fpsOnly;
  const int64_t minFps = std::min<int64_t>(maxFPS_, 15);
  for (const Row& row : kRows) {
    const Rung r = effective(row);
    if (floorHolds_ && !meetsFloor(r)) continue;
    const double needRow = need(r);
    if (!(needRow < n && needRow <= v)) continue;
    const bool ladder = onLadder(row, content);
    if (ladder && !target) target = r;
    if (ladder && !sameScale && r.scale == rung_.scale) sameScale = r;
    if (!fpsOnly && r.scale == rung_.scale && (content == Content::still || r.fps >= minFps)) fpsOnly = r;
  }
  if (!target) {
    // When no ladder rung fits the bitrate, the lowest allowed one is taken even though it needs
    // more than v, as long as it is cheaper than the current rung.
    const Rung bottom = floorHolds_ ? relayFloorRung(content) : Rung{std::min<int64_t>(maxFPS_, 5), 0.5};
    if (need(bottom) >= n) return false;
    target = bottom;
  }
  if (recent && target->scale != rung_.scale) {
    if (!sameScale) return false;
    target = sameScale;
  }
  // At 1,000,000 bit/s carried, 300 ms moves 300,000 bits, so a scale change costing a 400,000-bit
  // key frame gives way to a lower frame rate. A rung already off the ladder skips this test and
  // may change scale next.
  if (target->scale != rung_.scale && onLadder(rung_, content) && fpsOnly && carried && keyframeCost_ &&
      config_.keyframeCarryMillis * *carried / 1000 < *keyframeBits(target->scale)) {
    target = fpsOnly;
  }
  if (*target == rung_) return false;
  changeRung(*target, now);
  return true;
}

bool VideoQualityLadder::stepUp(double v, std::optional<double> demand, std::optional<double> carried,
                                Content content, double n, bool recent, double now) {
  std::optional<Rung> candidate;
  // A moving picture left off its ladder returns to the first moving rung it can afford, even a
  // cheaper one: from 15 fps at full scale it may go to 30 fps at 0.75.
  if (content == Content::moving && !onLadder(rung_, Content::moving)) {
    for (const Row& row : kRows) {
      const Rung r = effective(row);
      if (!row.moving || (floorHolds_ && !meetsFloor(r))) continue;
      if (r != rung_ && need(r) * config_.upMargin <= v) {
        candidate = r;
        break;
      }
    }
  } else {
    for (int i = 10; i >= 0; --i) {
      const Rung r = effective(kRows[i]);
      if (!onLadder(kRows[i], content) || (floorHolds_ && !meetsFloor(r))) continue;
      if (need(r) > n) {
        candidate = r;
        break;
      }
    }
  }
  if (!candidate) {
    upSince_.reset();
    return false;
  }
  const double needCandidate = need(*candidate);
  double required = needCandidate;
  if (demand) {
    const double d = std::max(*demand, 0.0);
    // Expects demand to grow in proportion to need. With a demand of 100,000 on a rung needing
    // 200,000, a candidate needing 400,000 requires 200,000, so 250,000 with the margin is enough.
    // The n < 1 case avoids dividing by almost nothing.
    required = std::min(n < 1 ? d * needCandidate : d * needCandidate / n, needCandidate);
  }
  if (v < config_.upMargin * required) {
    upSince_.reset();
    return false;
  }
  // The dwell belongs to one candidate; a different one starts it again.
  if (!(upCandidate_ && *upCandidate_ == *candidate) || !upSince_) upSince_ = now;
  upCandidate_ = candidate;
  const bool scaleChanges = candidate->scale != rung_.scale;
  if (now - *upSince_ < (scaleChanges ? config_.scaleUpDwellMillis : config_.upDwellMillis)) return false;
  // These refusals leave upSince_ running, so the step can follow as soon as they clear, without
  // another dwell.
  if (scaleChanges) {
    if (recent) return false;
    if (candidate->scale > rung_.scale && lastScaleDown_ && now - *lastScaleDown_ < scaleUpWait()) return false;
    if (carried && keyframeCost_ && config_.keyframeCarryMillis * *carried / 1000 < *keyframeBits(candidate->scale))
      return false;
  }
  changeRung(*candidate, now);
  return true;
}

void VideoQualityLadder::changeRung(Rung to, double now) {
  if (to.scale != rung_.scale) {
    if (to.scale < rung_.scale) {
      // A scale-down soon after a scale-up is a flap and lengthens scaleUpWait; one outside the
      // window sets the count back to zero.
      flaps_ = lastScaleUp_ && now - *lastScaleUp_ < config_.flapWindowMillis ? std::min<int64_t>(flaps_ + 1, 8) : 0;
      lastScaleDown_ = now;
    } else {
      lastScaleUp_ = now;
    }
    lastScaleChange_ = now;
    ++scaleChanges_;
  }
  rung_ = to;
  ++changes_;
  // Both dwells start over on the new rung, so one long wait cannot pay for two steps.
  overSince_.reset();
  upSince_.reset();
  upCandidate_.reset();
}

}  // namespace halvern::media_transport
