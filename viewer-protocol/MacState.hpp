#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "base/Json.hpp"
#include "viewer-protocol/WireEnum.hpp"

namespace halvern::viewer_protocol {

// The Mac's state as the viewer sees it.
struct MacState {
  // Who owns the console.
  enum class Session : uint8_t { consoleUser, loginWindow, fastUserSwitching };
  enum class Screen : uint8_t { awake, displayAsleep, locked };
  // Whether the picture flows: capture runs, the recording permission is
  // missing, the picture waits for approval at the Mac, or capture failed.
  enum class Capture : uint8_t { ok, permissionMissing, awaitingLocalApproval, stalled };
  // Whether the viewer's input is injected.
  enum class Input : uint8_t { ok, viewOnly, disabledByPolicy };

  Session session = Session::consoleUser;
  Screen screen = Screen::awake;
  Capture capture = Capture::ok;
  Input input = Input::ok;
  bool pendingRestart = false;  // a restart of the Mac is pending

  bool operator==(const MacState&) const = default;

  [[nodiscard]] base::Json toJson() const;
  [[nodiscard]] static base::JsonResult<MacState> fromJson(const base::Json& json);
};

template <>
struct WireEnum<MacState::Session> {
  static constexpr std::array<std::pair<MacState::Session, std::string_view>, 3> cases{{
      {MacState::Session::consoleUser, "consoleUser"},
      {MacState::Session::loginWindow, "loginWindow"},
      {MacState::Session::fastUserSwitching, "fastUserSwitching"},
  }};
};
template <>
struct WireEnum<MacState::Screen> {
  static constexpr std::array<std::pair<MacState::Screen, std::string_view>, 3> cases{{
      {MacState::Screen::awake, "awake"},
      {MacState::Screen::displayAsleep, "displayAsleep"},
      {MacState::Screen::locked, "locked"},
  }};
};
template <>
struct WireEnum<MacState::Capture> {
  static constexpr std::array<std::pair<MacState::Capture, std::string_view>, 4> cases{{
      {MacState::Capture::ok, "ok"},
      {MacState::Capture::permissionMissing, "permissionMissing"},
      {MacState::Capture::awaitingLocalApproval, "awaitingLocalApproval"},
      {MacState::Capture::stalled, "stalled"},
  }};
};
template <>
struct WireEnum<MacState::Input> {
  static constexpr std::array<std::pair<MacState::Input, std::string_view>, 3> cases{{
      {MacState::Input::ok, "ok"},
      {MacState::Input::viewOnly, "viewOnly"},
      {MacState::Input::disabledByPolicy, "disabledByPolicy"},
  }};
};

}  // namespace halvern::viewer_protocol
