#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace halvern::capture {

// Why a capture source (screen, system audio) could not start or stopped.
// `displayNotFound` carries the display id; `system` carries the platform's
// own failure text (never outside input).
struct CaptureError {
  enum class Code {
    permissionMissing,  // the display server refused us (no display, no grab)
    displayNotFound,    // the requested display is not among the monitors
    noDisplay,          // nothing to capture from (no monitor, no audio sink)
    system,             // a platform call failed; `detail` says which
  };

  Code code = Code::system;
  uint32_t displayID = 0;
  std::string detail;

  static CaptureError permissionMissing() { return {Code::permissionMissing, 0, {}}; }
  static CaptureError displayNotFound(uint32_t id) { return {Code::displayNotFound, id, {}}; }
  static CaptureError noDisplay() { return {Code::noDisplay, 0, {}}; }
  static CaptureError system(std::string detail) { return {Code::system, 0, std::move(detail)}; }

  bool operator==(const CaptureError&) const = default;
};

// "permissionMissing", "displayNotFound(7)", "system(shm attach failed)".
[[nodiscard]] std::string describe(const CaptureError& error);

}  // namespace halvern::capture
