#pragma once

#include <optional>
#include <string>
#include <vector>

namespace halvern::host_control {

// The status panel's texts: the drawer row and its summary, the clock's
// caption, the waiting line and the update lines. Every member looks its
// text up anew.
struct PanelWording {
  [[nodiscard]] static std::string more();
  [[nodiscard]] static std::string less();
  [[nodiscard]] static std::string timeConnected();
  [[nodiscard]] static std::string newVersionReady();
  [[nodiscard]] static std::string updateInstalling();
  [[nodiscard]] static std::string updateFailed();
  [[nodiscard]] static std::string updateChecking();
  [[nodiscard]] static std::string updateDownloading();
  [[nodiscard]] static std::string upToDate();
  [[nodiscard]] static std::string updateCheckOffline();
  [[nodiscard]] static std::string updateCheckFailed();
  [[nodiscard]] static std::string tryAgain();
  [[nodiscard]] static std::string checkAgain();
  [[nodiscard]] static std::string updatesOffInDevelopment();
  [[nodiscard]] static std::string updatesNeedApplications();
  [[nodiscard]] static std::string waitingForLink();
  [[nodiscard]] static std::string webAccessOn();

  // The one-line summary next to "More"; none when there is nothing to name.
  [[nodiscard]] static std::optional<std::string> moreSummary(bool update, bool number, bool webAccessOn);
  // Eighteen texts, the full summary last.
  [[nodiscard]] static std::vector<std::string> allText();
};

}  // namespace halvern::host_control
