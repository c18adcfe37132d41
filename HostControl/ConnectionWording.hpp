#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace halvern::host_control {

// Texts about the user's own devices connecting to this Mac. Every member
// looks its text up anew; names set in are cleaned first (Wording::cleanName).
struct ConnectionWording {
  [[nodiscard]] static std::string askBeforeConnecting();
  [[nodiscard]] static std::string askOnNote();
  [[nodiscard]] static std::string askOffNote();
  [[nodiscard]] static std::string close();
  [[nodiscard]] static std::string historyTitle();
  [[nodiscard]] static std::string historyEmpty();
  [[nodiscard]] static std::string fromBrowser();
  [[nodiscard]] static std::string fromApp();
  [[nodiscard]] static std::string previewTakenNow();

  [[nodiscard]] static std::string yourAccount(std::string_view email);
  [[nodiscard]] static std::string requestTitle(std::string_view device);
  [[nodiscard]] static std::string historyRefused(std::string_view device);
  [[nodiscard]] static std::string historyApproved(std::string_view device);
  [[nodiscard]] static std::string historyPreviewed(std::string_view device);
  [[nodiscard]] static std::string notifyConnected(std::string_view device);

  // The eight fixed texts, without `previewTakenNow`.
  [[nodiscard]] static std::vector<std::string> allFixedText();
};

}  // namespace halvern::host_control
