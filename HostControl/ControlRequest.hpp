#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "HostControl/AccessAnswer.hpp"
#include "HostControl/AgentBackground.hpp"
#include "base/Json.hpp"

namespace halvern::host_control {

// One request of the menu-bar application to the agent. `kind` is the case;
// only the payload members of that case carry values (the others keep their
// defaults, so equality compares case and payload). Build values with the
// named constructors.
struct ControlRequest {
  enum class Kind {
    signIn, signOut, setBrowserAccess, disconnectViewer, selectDisplay, recheckPermissions, probeLocalNetwork,
    restartAgent, setKeepAwake, setKeepAwakeOnBattery, setStartAtLogin, setAccessRequests, answerAccess,
    rotateAccessCode, unblock, indicatorShown, setGuestSound, setGuestClipboard, blockGuest, reportGuest,
    setAskBeforeConnecting, setRemoteRestart, reportBackground,
  };

  Kind kind = Kind::signOut;
  std::string email;     // signIn
  std::string password;  // signIn; never logged
  bool value = false;    // the Bool cases
  uint32_t display = 0;  // selectDisplay
  std::string id;        // answerAccess
  AccessAnswer answer = AccessAnswer::deny;
  std::string account;             // unblock
  std::vector<uint32_t> displays;  // indicatorShown
  AgentBackground background = AgentBackground::unknown;

  bool operator==(const ControlRequest&) const = default;

  [[nodiscard]] static ControlRequest signIn(std::string email, std::string password);
  // A case without payload (signOut, disconnectViewer, ...).
  [[nodiscard]] static ControlRequest plain(Kind kind);
  // A Bool case (setBrowserAccess, setKeepAwake, ...).
  [[nodiscard]] static ControlRequest flag(Kind kind, bool value);
  [[nodiscard]] static ControlRequest selectDisplay(uint32_t display);
  [[nodiscard]] static ControlRequest answerAccess(std::string id, AccessAnswer answer);
  [[nodiscard]] static ControlRequest unblock(std::string account);
  [[nodiscard]] static ControlRequest indicatorShown(std::vector<uint32_t> displays);
  [[nodiscard]] static ControlRequest reportBackground(AgentBackground background);

  // What kind of payload a case carries.
  enum class Payload { none, credentials, flag, display, answer, account, displays, background };
  [[nodiscard]] static Payload payloadOf(Kind kind);

  // The oldest protocol version that may send the request.
  [[nodiscard]] int minimumVersion() const;
  // The request's text for the log; never shows the password or the e-mail
  // address, and only the start of identifiers.
  [[nodiscard]] std::string description() const;

  [[nodiscard]] base::Json toJson() const;
  [[nodiscard]] static base::JsonResult<ControlRequest> fromJson(const base::Json& json);
};

template <>
struct RawValues<ControlRequest::Kind> {
  static constexpr std::array<std::string_view, 23> names{
      "signIn", "signOut", "setBrowserAccess", "disconnectViewer", "selectDisplay", "recheckPermissions",
      "probeLocalNetwork", "restartAgent", "setKeepAwake", "setKeepAwakeOnBattery", "setStartAtLogin",
      "setAccessRequests", "answerAccess", "rotateAccessCode", "unblock", "indicatorShown", "setGuestSound",
      "setGuestClipboard", "blockGuest", "reportGuest", "setAskBeforeConnecting", "setRemoteRestart",
      "reportBackground"};
};

}  // namespace halvern::host_control
