#pragma once

namespace halvern::media_transport {

// Proportional-integral controller of the audio output's playback rate, in
// parts per million. A positive output means the buffer holds too much and
// playback should run faster.
class DriftController {
 public:
  double proportional = 300;  // ppm per millisecond of error
  double integral = 10;       // ppm per millisecond of error per second
  double limitPPM = 1200;
  double smoothingSeconds = 1.0;

  // `errorMicros`: buffered delay minus target; `dt` in seconds. While
  // frozen the integral term is held.
  void update(double errorMicros, double dt, bool frozen);

  [[nodiscard]] double outputPPM() const { return outputPPM_; }
  [[nodiscard]] double smoothedErrorMillis() const { return smoothedErrorMillis_; }
  [[nodiscard]] double accumulated() const { return accumulated_; }
  [[nodiscard]] bool primed() const { return primed_; }

 private:
  double outputPPM_ = 0;
  double smoothedErrorMillis_ = 0;
  double accumulated_ = 0;
  bool primed_ = false;
};

}  // namespace halvern::media_transport
