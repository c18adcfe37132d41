#include "capture/detail/QpRateLoop.hpp"

#include <algorithm>
#include <cmath>

namespace halvern::capture::detail {

namespace {

// A picture's QP falls at most this many steps below the previous
// picture's (twice the bits), so one misjudged picture cannot swing it.
constexpr int kMaxQpDrop = 6;
// While the content is easy, the QP stays where the content of the last
// picture that used its budget would cost at most this many pictures' share
// of the rate, so the first busy picture after a still screen cannot take
// more; the guard relaxes by half each second of easy content, at most
// kMaxQuietHalvings times.
constexpr double kMaxBusyBudgets = 4.0;
constexpr double kMaxQuietHalvings = 4.0;
// A picture of at least this share of its budget counts as busy.
constexpr double kBusyPictureShare = 0.5;
// Share of the data-rate limit's bucket the plan may fill.
constexpr double kBucketUse = 0.9;
// Overspending is repaid over this long.
constexpr double kRepaySeconds = 0.5;
// Pictures smaller than this share of their budget say little about the
// content (x265 skips whole pictures at a high QP), so the complexity only
// creeps down after them.
constexpr double kSmallPictureShare = 0.125;

double perPicture(const QpRateLoop::Target& target) {
  return target.bitsPerSecond / std::max(target.framesPerSecond, 1.0);
}

}  // namespace

QpRateLoop::QpRateLoop(double pixels, bool chroma444, int minQp, int maxQp)
    : minQp_(minQp), maxQp_(std::max(minQp, maxQp)) {
  // First guess: a key frame of one bit per luma pixel at QP 22 (4:4:4
  // carries twice the chroma of 4:2:0); other pictures a quarter of that.
  const double samples = pixels * (chroma444 ? 3.0 : 1.5) / 1.5;
  interComplexity_ = std::max(samples, 1.0) * std::exp2(22.0 / 6.0) / keyRatio_;
}

double QpRateLoop::budgetBits(bool keyFrame, const Target& target) const {
  const double rate = perPicture(target);
  const double repay = debtBits_ / std::max(target.framesPerSecond * kRepaySeconds, 1.0);
  const double share = keyFrame ? kKeyFrameShare : 1.0;
  double budget = std::clamp(share * rate - repay, share * rate / 4.0, share * rate * 2.0);
  if (target.dataRateLimit) {
    const auto [bytes, seconds] = *target.dataRateLimit;
    // A tenth of the bucket stays free for pictures larger than predicted.
    const double room = kBucketUse * std::max(bytes * 8.0 - target.bitsPerSecond * seconds, 2.0 * rate);
    budget = std::min(budget, std::max(room - bucketBits_ + rate, rate / 4.0));
  }
  return std::max(budget, 1.0);
}

int QpRateLoop::nextQp(bool keyFrame, const Target& target) const {
  const double complexity = keyFrame ? interComplexity_ * keyRatio_ : interComplexity_;
  int qp = static_cast<int>(std::lround(6.0 * std::log2(complexity / budgetBits(keyFrame, target))));
  if (!keyFrame && lastInterQp_) qp = std::max(qp, *lastInterQp_ - kMaxQpDrop);
  if (busyComplexity_) {
    const double seconds = std::min(quietPictures_ / std::max(target.framesPerSecond, 1.0), kMaxQuietHalvings);
    const double busy = *busyComplexity_ * std::exp2(-seconds) * (keyFrame ? keyRatio_ : 1.0);
    const double most = kMaxBusyBudgets * perPicture(target) * (keyFrame ? kKeyFrameShare : 1.0);
    qp = std::max(qp, static_cast<int>(std::ceil(6.0 * std::log2(busy / most))));
  }
  return std::clamp(qp, minQp_, maxQp_);
}

void QpRateLoop::noteOutput(bool keyFrame, int qp, size_t bytes, const Target& target) {
  const double bits = static_cast<double>(bytes) * 8.0;
  const double sample = std::max(bits, 8.0) * std::exp2(qp / 6.0);
  const double rate = perPicture(target);
  const bool busy = bits >= kBusyPictureShare * budgetBits(keyFrame, target);
  if (keyFrame) {
    // A key frame costs a few times a picture of the same content; the
    // ratio is learnt, the content itself is followed by the others.
    if (interSeen_) {
      keyRatio_ = std::clamp(0.5 * keyRatio_ + 0.5 * sample / interComplexity_, 1.0, 64.0);
    } else {
      interComplexity_ = sample / keyRatio_;
    }
  } else {
    const bool telling = bits >= kSmallPictureShare * rate || sample > interComplexity_;
    // A picture far above the estimate means new content: taken at once.
    const double weight = !interSeen_ || sample > 2.0 * interComplexity_ ? 1.0 : telling ? 0.5 : 0.2;
    interComplexity_ += weight * (sample - interComplexity_);
    interSeen_ = true;
    lastInterQp_ = qp;
  }
  if (busy || !busyComplexity_) {
    busyComplexity_ = keyFrame ? sample / keyRatio_ : sample;
    quietPictures_ = 0;
  } else {
    ++quietPictures_;
  }
  // Savings count for up to one repay period (then at most twice the rate
  // per picture): content that cannot use its budget evenly, such as a
  // picture that is skipped at one QP and costly at the next, still
  // averages the target.
  debtBits_ = std::max(debtBits_ + bits - rate, -rate * std::max(target.framesPerSecond * kRepaySeconds, 1.0));
  bucketBits_ = std::max(bucketBits_ + bits - rate, 0.0);
}

}  // namespace halvern::capture::detail
