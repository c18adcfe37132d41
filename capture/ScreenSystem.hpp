#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture/CaptureError.hpp"
#include "capture/CapturedFrame.hpp"

namespace halvern::capture {

// One display as the platform reports it (a RandR monitor on X11).
struct DisplayDescription {
  uint32_t id = 0;
  std::string name;
  int x = 0;  // top-left corner in global (root window) pixels
  int y = 0;
  int pixelWidth = 0;
  int pixelHeight = 0;
  bool isMain = false;
  bool operator==(const DisplayDescription&) const = default;
};

// What a running stream is asked to deliver. `queueDepth` bounds how many
// delivered pictures may be held by consumers at once; when all are held,
// the stream drops its next picture instead of waiting.
struct StreamSettings {
  int width = 0;
  int height = 0;
  int frameRate = 1;
  int queueDepth = 3;
  bool chroma444 = false;
  bool operator==(const StreamSettings&) const = default;
};

// `complete` carries a new picture; `idle` means nothing on the display
// changed since the last one (no picture).
enum class SampleStatus { complete, idle };

// Both callbacks run on the stream's own thread, outside its lock; they may
// call the stream's update() and stop() (a stop from here returns at once,
// and the stream may be destroyed before the callback returns).
struct StreamOutput {
  // `image` is empty for idle samples.
  std::function<void(SampleStatus status, std::shared_ptr<const PixelBuffer> image)> onSample;
  // The platform ended the stream on its own.
  std::function<void(const CaptureError& error)> onStopped;
};

// A running capture of one display.
class CaptureStream {
 public:
  virtual ~CaptureStream() = default;
  // Changes rate, depth or size of the running stream without restarting it.
  [[nodiscard]] virtual std::expected<void, CaptureError> update(const StreamSettings& settings) = 0;
  // Stops delivery; no callback runs once this returns. Idempotent.
  virtual void stop() = 0;
};

// The platform's screen capture facility.
class ScreenSystem {
 public:
  virtual ~ScreenSystem() = default;
  // Whether the display can be opened and grabbed at all.
  [[nodiscard]] virtual bool hasPermission() = 0;
  [[nodiscard]] virtual std::expected<std::vector<DisplayDescription>, CaptureError> listDisplays() = 0;
  [[nodiscard]] virtual std::expected<std::unique_ptr<CaptureStream>, CaptureError> openStream(
      const DisplayDescription& display, const StreamSettings& settings, StreamOutput output) = 0;
};

}  // namespace halvern::capture
