#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "HostControl/AccessLogEntry.hpp"
#include "HostControl/AccessPermission.hpp"
#include "HostControl/Date.hpp"
#include "HostControl/DeviceInfo.hpp"
#include "HostControl/GuestInfo.hpp"
#include "HostControl/PendingAccess.hpp"
#include "HostControl/ViewerKind.hpp"

namespace halvern::host_control {

// Texts about other people using this Mac: the number section, the request
// panel and its notification, the guest strip and banner, the session-end
// panel and the access log. Every member looks its text up anew; emails and
// device names set in are cleaned first (Wording::cleanName).
struct AccessWording {
  // The keys that end a guest's session at once; not translated.
  static constexpr std::string_view emergencyShortcut = "\u2303\u2325\u2318X";

  // The fixed texts, in the order of `allFixedText` (then `connecting`).
  enum class Fixed {
    sectionTitle, numberLabel, numberNote, numberPending, requestsOff, copy, copied, share, allowRequests,
    changeNumber, changeNumberQuestion, changeNumberWarning, changeConfirm, cancel, unblock, recentAccess,
    emailNotVerified, allowControl, allowViewOnly, deny, blockPerson, reportAbuse, scamNote, notConnected,
    notificationBody, whatTheyGetControl, whatTheyGetView, soundAndCopyOff, firstRequest, scamQuestion,
    scamExplanation, yes, no, back, shareSound, shareCopied, summaryAdvice, done, unusualCharacters,
    accountCreatedToday, onlyYouWhileConnected, options, connecting,
  };
  [[nodiscard]] static std::string text(Fixed which);

  [[nodiscard]] static std::string warning(GuestWarning warning);
  [[nodiscard]] static std::string permissionName(AccessPermission permission);
  [[nodiscard]] static std::string decision(AccessLogEntry::Decision decision);

  [[nodiscard]] static std::string blockedPeople(int count);
  [[nodiscard]] static std::string secondsLeft(int seconds);
  [[nodiscard]] static std::string canAnswerIn(int seconds);
  [[nodiscard]] static std::string requestTitle(std::string_view email);
  [[nodiscard]] static std::string emergencyHint(std::string_view keys);
  [[nodiscard]] static std::string sessionEnded(std::string_view email);
  [[nodiscard]] static std::string guestTitle(const GuestInfo& guest);

  // "My Halvern number: 123 456 789", a line feed, and the connect page.
  [[nodiscard]] static std::string shareText(std::string_view code, std::string_view base);
  [[nodiscard]] static std::string requestTitle(const PendingAccess& request, Date now);
  [[nodiscard]] static std::string deviceLine(std::string_view deviceName, const std::optional<DeviceInfo>& deviceInfo,
                                              ViewerKind kind, Date now);
  // Whole minutes, at least one, as the locale's short hours and minutes.
  [[nodiscard]] static std::string shortDuration(Date since, Date now);
  [[nodiscard]] static std::string summaryLine(AccessPermission permission, Date since, Date ended);
  [[nodiscard]] static std::string logLine(const AccessLogEntry& entry, Date now);
  // "today 10:30 AM", or day, month and time on another day (local time zone).
  [[nodiscard]] static std::string when(Date date, Date now);

  // 52 texts: the fixed ones without `connecting`, the warning, both
  // permission names and the seven decisions.
  [[nodiscard]] static std::vector<std::string> allFixedText();
};

}  // namespace halvern::host_control
