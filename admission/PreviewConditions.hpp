#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "viewer-protocol/PreviewImage.hpp"

namespace halvern::admission {

// A snapshot of the host's state as it bears on serving a preview still.
struct PreviewConditions {
  // At most this many preview connections are served at once.
  static constexpr int64_t maxServedConnections = 4;

  bool askBeforeConnecting = false;  // previews are then off
  bool screenRecordingAllowed = false;
  bool sessionRunning = false;
  bool screenLocked = false;
  bool displayAsleep = false;
  int64_t openConnections = 0;  // preview connections open now

  bool operator==(const PreviewConditions&) const = default;

  // The status to answer with when no still may be served; the first
  // obstacle in the order of the fields wins. Never ok or failed.
  [[nodiscard]] std::optional<viewer_protocol::PreviewImage::Status> refusal() const;
  // "off", "on" or "noPermission".
  [[nodiscard]] std::string_view stateValue() const;
};

}  // namespace halvern::admission
