/*
 * Chooses the note and the button shown beside the remote-restart switch. action() and note() go
 * through the same cases in the same order: switch off, consent granted or denied, then whether
 * macOS left its question unshown. They must change together, or the button would no longer fit
 * the text next to it.
 */
#include "HostControl/RestartWording.hpp"

#include "HostControl/HostLocalization.hpp"
#include "HostControl/SettingsPane.hpp"

namespace halvern::host_control {

using L = HostLocalization;

std::string RestartWording::allowRestart() {
  return L::localized("Allow restart from your devices", "Switch: the user's own devices may restart this Mac");
}

std::string RestartWording::askAgain() {
  return L::localized("Allow\u2026", "Button beside the restart switch that asks macOS for its OK again");
}

// With the switch off no button is offered, whatever the consent says.
RestartAction RestartWording::action(const RemoteRestartStatus& s) {
  if (!s.allowed) return RestartAction::none;
  switch (s.consent) {
    case AutomationConsent::granted: return RestartAction::none;
    case AutomationConsent::denied: return RestartAction::openSettings;
    case AutomationConsent::notAsked:
    case AutomationConsent::unknown: break;
  }
  // Reached for notAsked and unknown. Asking again is offered unless the question is known not to
  // have appeared; an absent value counts as false, so it leads to askMacOS.
  return s.unanswered.value_or(false) ? RestartAction::openSettings : RestartAction::askMacOS;
}

std::string RestartWording::note(const RemoteRestartStatus& s) {
  // The version 0 is a filler: the Automation title doesn't depend on it. Taking the name from
  // settingsPaneTitle() keeps the notes in line with the pane's title elsewhere.
  const std::string pane = settingsPaneTitle(SettingsPane::automation, 0);
  if (!s.allowed) {
    return L::fill(L::localized("Your devices can't restart this Mac. If you allowed it before, Halvern stays listed "
                                "in %@ in Settings.",
                                "Note under the restart switch while it is off; the placeholder is the Automation "
                                "pane's name"),
                   {pane});
  }
  switch (s.consent) {
    case AutomationConsent::granted:
      return L::localized("You can restart this Mac from your other devices. Apps with unsaved work can still stop it.",
                          "Note under the restart switch while restarting works");
    case AutomationConsent::denied:
      return L::fill(L::localized("macOS doesn't let Halvern restart this Mac. In Settings, open %@ and turn on the "
                                  "switch under Halvern Host.",
                                  "Note under the restart switch after the user refused in macOS; the placeholder "
                                  "is the Automation pane's name"),
                     {pane});
    case AutomationConsent::notAsked:
    case AutomationConsent::unknown: break;
  }
  // Matches the openSettings result of action(), so the text names the pane that the user has to
  // open.
  if (s.unanswered.value_or(false)) {
    return L::fill(L::localized("macOS didn't show its question. In Settings, open %@ and turn on the switch under "
                                "Halvern Host. If it isn't listed there, turn this switch off and on again.",
                                "Note under the restart switch when macOS showed no question; the placeholder is "
                                "the Automation pane's name"),
                   {pane});
  }
  return L::localized("macOS needs your OK before Halvern can restart this Mac.",
                      "Note under the restart switch before macOS was asked");
}

// The five statuses reach the five returns of note() in turn. In the first, consent has no effect
// because allowed is false. The last two differ only in unanswered: absent gives the text about
// macOS needing an OK, true the one about the question that wasn't shown.
std::vector<std::string> RestartWording::allText() {
  using C = AutomationConsent;
  return {allowRestart(),
          askAgain(),
          note({false, C::granted, std::nullopt}),
          note({true, C::granted, std::nullopt}),
          note({true, C::denied, std::nullopt}),
          note({true, C::notAsked, std::nullopt}),
          note({true, C::notAsked, true})};
}

}  // namespace halvern::host_control
