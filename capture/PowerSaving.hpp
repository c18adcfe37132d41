#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace halvern::capture {

// Turns the machine's power-saving and thermal state into one number: the
// highest frame rate a capture stream in standby may use, or no limit.
// Capturers read the limit when they work out their standby rate and
// register to hear when it changes. Active capturers are never limited.
//
// Nothing on Linux posts a change notice, so the owner calls refresh() from
// its own periodic timer; observers run on the thread that calls refresh().
class PowerSaving {
 public:
  enum class ThermalState : int { nominal = 0, fair = 1, serious = 2, critical = 3 };

  struct Reading {
    bool lowPowerMode = false;
    ThermalState thermalState = ThermalState::nominal;
    bool operator==(const Reading&) const = default;
  };

  // Called under the lock: it must not call back into this object.
  using ReadFunction = std::function<Reading()>;  // must be thread-safe
  // Called outside the lock: it may call any member.
  using Observer = std::function<void()>;  // must be thread-safe

  // The standby limit while saving power (frames per second).
  static constexpr int standbyFrameRate = 30;

  // Reads the state once at construction.
  explicit PowerSaving(ReadFunction read);
  PowerSaving(const PowerSaving&) = delete;
  PowerSaving& operator=(const PowerSaving&) = delete;

  // 30 when low-power mode is on or the thermal state is serious or worse.
  [[nodiscard]] static std::optional<int> standbyFrameRateLimit(const Reading& reading);

  // The current limit.
  [[nodiscard]] std::optional<int> standbyFrameRateLimit() const;

  // Tokens are 1, 2, 3 ... in registration order.
  int addObserver(Observer observer);
  // An unknown token changes nothing.
  void removeObserver(int token);

  // Reads the state again; when the limit changed, calls every observer
  // (outside the lock, in token order).
  void refresh();

 private:
  ReadFunction read_;
  mutable std::mutex mutex_;
  std::optional<int> limit_;
  int nextToken_ = 0;
  std::map<int, Observer> observers_;
};

}  // namespace halvern::capture
