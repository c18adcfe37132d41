#pragma once

#include <cstdint>
#include <optional>

namespace halvern::media_transport {

// When a viewer whose link to the agent fell silent should dial again to
// resume, and when a local path change should make it leave the old link
// for a burst of quick dials. Holds no timer: times and durations are
// seconds on the owner's monotonic clock, handed in. Not thread-safe.
class FastResumePlan {
 public:
  struct Config {
    double silence = 2.0;                 // silence after which dialling starts
    double silenceAfterPathChange = 1.0;  // the same while a path change is recent
    double pathChangeWindow = 10.0;       // how long a path change counts as recent
    double interval = 0.5;                // dial spacing below slowAfter
    double slowInterval = 1.0;            // from slowAfter on
    double slowAfter = 10.0;
    double slowestInterval = 2.0;  // from slowestAfter on
    double slowestAfter = 20.0;
    int64_t maxInFlight = 40;
    double intervalAfterLeaving = 0.2;  // spacing of the quick dials
    int64_t dialsAfterLeaving = 4;
    double settle = 2.0;  // no dial this soon after a resume
    bool operator==(const Config&) const = default;
  };

  // Dialling stops for good from this much silence on.
  static constexpr double giveUpSilence = 35.0;

  FastResumePlan();
  explicit FastResumePlan(Config config);

  void notePathChange(double now) { pathChangedAt_ = now; }
  void noteResumed(double now);
  // The agent was heard again.
  void noteHeard();
  // True at most once per path change, while it is recent.
  [[nodiscard]] bool shouldLeaveOldLink(double now);
  // Whether a new dial should start now.
  [[nodiscard]] bool shouldDial(double now, double silence, int64_t inFlight);

  [[nodiscard]] const Config& config() const { return config_; }
  void setConfig(const Config& config) { config_ = config; }
  [[nodiscard]] int64_t quickDials() const { return quickDials_; }

  bool operator==(const FastResumePlan&) const = default;

 private:
  Config config_;
  std::optional<double> lastDial_;
  std::optional<double> pathChangedAt_;
  std::optional<double> resumedAt_;
  std::optional<double> leftForChange_;
  int64_t quickDials_ = 0;
};

}  // namespace halvern::media_transport
