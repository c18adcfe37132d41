#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "HostControl/SetupProgress.hpp"

namespace halvern::host_control {

// Texts of the menu-bar application's own surfaces: the status panel, the
// setup window, the settings window, the update prompt and the main menu.
// Every member looks its text up anew.
struct MenuWording {
  // The fixed texts, in table order; `statusAvailable`, `statusOffline`,
  // `startingPane` and `menuCopy` are not part of `allText`.
  enum class Fixed {
    statusAvailable, statusInUse, statusOffline, statusSignedOut, statusSignInEnded, statusNeedsMove,
    statusNeedsApproval, statusNeedsScreen, statusNeedsControl, setupControlPermission, offlineNoInternet,
    offlineServer, setupMove, setupApproval, setupSignIn, setupSignInAgain, setupPermissions, completeSetup, getHelp,
    settings, numberShort, settingOn, settingOff, startupWarning, openAtLoginAgain, permissionWarning,
    setupWindowTitle, moveButton, moving, moveManualTitle, moveManualBody, showInFinder, approvalTitle, approvalBody,
    permissionsRecommended, openSettingsAgain, stepNumber, doneTitle, doneBody, menuBarPointer, menuBarFull,
    startingBody, setupTitle, setupIntro, readyAtStartup, openRow, continueRow, helperTitle, helperDrag, readyDetail,
    settingsWindowTitle, tabGeneral, tabAccess, tabAbout, tabAccount, otherPeopleSection, thisMacSection,
    macNameLabel, historyEmptyAll, version, signedOutPane, startingPane, accountLabel, accountNote, copyNumber,
    moveWhileConnected, updateReadyTitle, updateReadyBody, updateInstallNow, updateLater, updateReady,
    updateReadyWhileConnected, updateInstall, checkForUpdates, menuEdit, menuUndo, menuRedo, menuCut, menuCopy,
    menuPaste, menuSelectAll, menuWindow, menuClose, menuMinimize,
  };
  // A fixed text; the composed rows (`moveManualBody`, `stepNumber`,
  // `helperTitle`, `version`) give their samples of `allText`.
  [[nodiscard]] static std::string text(Fixed which);

  [[nodiscard]] static std::string moveManualBody();
  [[nodiscard]] static std::string stepNumber(int64_t number);
  [[nodiscard]] static std::string helperTitle(std::string_view name);
  [[nodiscard]] static std::string version(std::string_view shortVersion, std::string_view build);
  [[nodiscard]] static std::string stepTitle(SetupStep step);

  // 85 texts.
  [[nodiscard]] static std::vector<std::string> allText();
};

}  // namespace halvern::host_control
