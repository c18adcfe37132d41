#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "HostControl/ControlResult.hpp"
#include "HostControl/HostPresentation.hpp"
#include "HostControl/PermissionGuide.hpp"

namespace halvern::host_control {

// The menu-bar application's general texts: the status heading, the sign-in
// form, the permission rows, the switches and the footer. Every member
// looks its text up anew.
struct Wording {
  struct Heading {
    std::string title;
    std::string detail;
    bool operator==(const Heading&) const = default;
  };

  // The application's name as the system settings list it; never translated.
  static constexpr std::string_view nameInSystemSettings = "Halvern Host";
  // Longest viewer-given name shown, in user-perceived characters.
  static constexpr size_t maxShownName = 64;

  [[nodiscard]] static std::string emailLabel();
  [[nodiscard]] static std::string passwordLabel();
  [[nodiscard]] static std::string showPassword();
  [[nodiscard]] static std::string hidePassword();
  [[nodiscard]] static std::string signInButton();
  [[nodiscard]] static std::string signingIn();
  [[nodiscard]] static std::string forgotPassword();
  [[nodiscard]] static std::string newToHalvern();
  [[nodiscard]] static std::string createAccount();
  [[nodiscard]] static std::string permissionButtonOpenSettings();
  [[nodiscard]] static std::string permissionButtonRestart();
  [[nodiscard]] static std::string restart();
  [[nodiscard]] static std::string browserAccess();
  [[nodiscard]] static std::string browserAccessNote();
  [[nodiscard]] static std::string launchAtLogin();
  [[nodiscard]] static std::string screenToShare();
  [[nodiscard]] static std::string disconnect();
  [[nodiscard]] static std::string signOut();
  [[nodiscard]] static std::string quit();
  [[nodiscard]] static std::string openLoginItems();

  [[nodiscard]] static Heading heading(const MenuScreen& screen, std::string_view macName, Date now);
  [[nodiscard]] static std::string message(ControlFailure failure);
  [[nodiscard]] static std::string viewerLine(const ViewerInfo& viewer, Date now);
  [[nodiscard]] static std::string duration(Date since, Date now);
  [[nodiscard]] static std::optional<std::string> screenNote(ScreenState state);
  [[nodiscard]] static std::string screenNoteSymbol(ScreenState state);
  [[nodiscard]] static std::string turnOnHint(std::string_view pane);
  [[nodiscard]] static std::string signedInAs(std::string_view email);
  [[nodiscard]] static std::string permissionTitle(PermissionKind kind);
  [[nodiscard]] static std::string permissionDetail(PermissionKind kind);
  [[nodiscard]] static std::string permissionPending(PermissionKind kind, PermissionGuide::RowState state,
                                                     int osMajorVersion);
  [[nodiscard]] static std::string permissionHint(PermissionKind kind, int osMajorVersion);
  [[nodiscard]] static std::string permissionCaption(PermissionGuide::RowState state);
  // The twenty fixed texts, the restart text twice.
  [[nodiscard]] static std::vector<std::string> allFixedStrings();

  // Where a viewer comes from: its device description, else its name and how it came.
  [[nodiscard]] static std::string origin(const ViewerInfo& viewer);
  // A viewer-given name made safe to show: control, format and bidirectional
  // override characters removed, spaces and tabs trimmed, at most
  // `maxShownName` characters (then an ellipsis).
  [[nodiscard]] static std::string cleanName(std::string_view name);
  // The guest title: "%@ is controlling this Mac" or "%@ can see this screen".
  [[nodiscard]] static std::string guestTitle(const GuestInfo& guest);
};

}  // namespace halvern::host_control
