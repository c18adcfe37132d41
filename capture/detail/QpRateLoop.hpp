#pragma once

#include <cstddef>
#include <optional>
#include <utility>

namespace halvern::capture::detail {

// Picks each picture's quantiser so that a stream averages its target
// bitrate, follows a changed target within a few pictures and stays under a
// data-rate limit. For encoders whose own rate control ignores a new target.
//
// Model: a picture's size is about C · 2^(−QP / 6) bits; C is learnt from
// the pictures produced, and a key frame costs a learnt multiple of it. Each
// picture aims at bitrate ÷ frame rate, less a share of what earlier
// pictures overspent (or plus what they saved, up to half a second's
// budget); the limit "at most B bytes over S seconds" is a leaky bucket
// drained at the average rate with room for 8B − R·S bits.
class QpRateLoop {
 public:
  struct Target {
    double bitsPerSecond = 0;
    double framesPerSecond = 60;
    std::optional<std::pair<double, double>> dataRateLimit;  // (bytes, seconds)
  };

  // `pixels` = width × height (luma), `chroma444` scales the first guess.
  QpRateLoop(double pixels, bool chroma444, int minQp, int maxQp);

  // The QP for the next picture.
  [[nodiscard]] int nextQp(bool keyFrame, const Target& target) const;
  // What the picture encoded at `qp` turned out to be.
  void noteOutput(bool keyFrame, int qp, size_t bytes, const Target& target);

  // Key frames aim at this many pictures' budget (repaid by the next ones).
  static constexpr double kKeyFrameShare = 4.0;

 private:
  [[nodiscard]] double budgetBits(bool keyFrame, const Target& target) const;

  int minQp_;
  int maxQp_;
  double interComplexity_;
  double keyRatio_ = 4.0;  // key frame ÷ other picture of the same content
  bool interSeen_ = false;
  double debtBits_ = 0;    // produced − planned, bits; never below −0.5 s of budget
  double bucketBits_ = 0;  // leaky-bucket fill for the data-rate limit
  std::optional<int> lastInterQp_;
  std::optional<double> busyComplexity_;  // of the last picture that used its budget
  double quietPictures_ = 0;              // pictures since
};

}  // namespace halvern::capture::detail
