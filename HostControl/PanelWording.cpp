/*
 * Supplies the status panel's texts by handing an English wording and a translator's note to
 * HostLocalization on each call. Some texts also pass a dotted key in front, and the rest go
 * through the small text helper without one. moreSummary is the only member that composes its
 * result, joining separately translated words and falling back on webAccessOn for one case.
 * allText calls the others to gather everything in one list.
 */
#include "HostControl/PanelWording.hpp"

#include "HostControl/HostLocalization.hpp"
#include "HostControl/LocaleFormat.hpp"

namespace halvern::host_control {

namespace {
using L = HostLocalization;
std::string text(std::string_view english, std::string_view note) { return L::localized(english, note); }
}  // namespace

std::string PanelWording::more() {
  // The key comes first here, which lets the English wording change while the key stays the same.
  return L::localized("panel.more", "More", "Status panel: row that opens the drawer with the less used switches");
}
std::string PanelWording::less() {
  return L::localized("panel.less", "Less", "Status panel: the same row while the drawer is open");
}
std::string PanelWording::timeConnected() {
  return text("Time connected", "Caption under the clock of how long the person has been connected");
}
std::string PanelWording::newVersionReady() {
  return text("New version ready", "Small label under the Mac's name while a downloaded update waits");
}
std::string PanelWording::updateInstalling() {
  return text("Installing the update\u2026", "Update row after Install was chosen");
}
std::string PanelWording::updateFailed() {
  return text("The update didn\u2019t install. Halvern will try again later.", "Update row after a failed install");
}
std::string PanelWording::updateChecking() { return text("Checking\u2026", "Update line while a check runs"); }
std::string PanelWording::updateDownloading() {
  return text("Downloading the update\u2026", "Update line while a newer version downloads");
}
std::string PanelWording::upToDate() { return text("Halvern is up to date", "Update line: nothing newer found"); }
std::string PanelWording::updateCheckOffline() {
  return text("Couldn\u2019t check. This Mac seems to be offline.", "Update line: the check failed offline");
}
std::string PanelWording::updateCheckFailed() {
  return text("Couldn\u2019t check for updates right now.", "Update line: the check failed");
}
std::string PanelWording::tryAgain() {
  return L::localized("update.tryAgain", "Try Again", "Word at the end of a failed check's line; checks again");
}
std::string PanelWording::checkAgain() { return text("Check Again", "About tab: button that checks once more"); }
std::string PanelWording::updatesOffInDevelopment() {
  return text("This development copy doesn\u2019t update itself.", "Update line in a development build");
}
std::string PanelWording::updatesNeedApplications() {
  return text("Halvern updates itself once it\u2019s in the Applications folder.",
              "Update line while running outside the Applications folder");
}
std::string PanelWording::waitingForLink() {
  return text("Waiting for the connection\u2026", "Under who is connected while their connection dropped for a moment");
}
std::string PanelWording::webAccessOn() {
  return text("Web access on", "Summary next to More when web-browser access is the only thing and it is on");
}

// Words are added in a fixed order: update, number, web access. Each flag adds at most one, so the
// summary has between zero and three words.
std::optional<std::string> PanelWording::moreSummary(bool update, bool number, bool webAccess) {
  std::vector<std::string> words;
  if (update) words.push_back(L::localized("panel.hint.update", "update", "Drawer summary word: an update waits"));
  if (number) {
    words.push_back(L::localized("panel.hint.number", "number", "Drawer summary word: this Mac's Halvern number"));
  }
  if (webAccess) {
    words.push_back(L::localized("panel.hint.webAccess", "web access", "Drawer summary word: web access is on"));
  }
  // Web access alone gets its full phrase instead of a bare word. With (false, false, true) the
  // result is "Web access on" in English, while (true, false, true) goes on to be joined as
  // "update, web access".
  if (webAccess && words.size() == 1) return webAccessOn();
  if (words.empty()) return std::nullopt;
  std::string joined;
  for (size_t i = 0; i < words.size(); ++i) {
    // The separator goes before every word but the first, so a single word stays without a comma.
    if (i > 0) joined += ", ";
    joined += words[i];
  }
  // The words are stored in lower case because any of them may come first. Only the joined text is
  // passed for capitalizing, under the current locale's rules.
  return LocaleFormat::upperFirst(joined, L::locale());
}

std::vector<std::string> PanelWording::allText() {
  // The order here differs from the order of declaration. With all three flags set the summary has
  // a value, so the empty fallback is not used.
  return {more(),           less(),          timeConnected(),     newVersionReady(),   updateInstalling(),
          updateFailed(),   webAccessOn(),   waitingForLink(),    updateChecking(),    updateDownloading(),
          upToDate(),       updateCheckOffline(), updateCheckFailed(), tryAgain(),       checkAgain(),
          updatesOffInDevelopment(), updatesNeedApplications(), moreSummary(true, true, true).value_or("")};
}

}  // namespace halvern::host_control
