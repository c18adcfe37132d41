#pragma once

namespace halvern::media_transport {

// The two-stage rule for a silent peer: first suspended (kept, but not
// live), later ended. Times in seconds.
struct SilenceHold {
  enum class State { alive, suspended, ended };

  // Silence after which a host suspends a session, and the longest it holds one.
  static constexpr double hostSuspendAfter = 3.0;
  static constexpr double holdLimit = 35.0;
  // Silence after which a viewer counts as waiting, and when it gives up
  // (two seconds after the host's hold ends).
  static constexpr double clientWaitingAfter = 1.5;
  static constexpr double clientGiveUpAfter = 37.0;

  // The end never comes before the suspension.
  SilenceHold(double suspendAfterSeconds, double endAfterSeconds)
      : suspendAfter(suspendAfterSeconds),
        endAfter(endAfterSeconds > suspendAfterSeconds ? endAfterSeconds : suspendAfterSeconds) {}

  [[nodiscard]] State state(double silenceSeconds) const {
    if (silenceSeconds > endAfter) return State::ended;
    if (silenceSeconds > suspendAfter) return State::suspended;
    return State::alive;
  }

  bool operator==(const SilenceHold&) const = default;

  double suspendAfter;
  double endAfter;
};

}  // namespace halvern::media_transport
