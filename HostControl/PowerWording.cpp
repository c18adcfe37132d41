/*
 * Supplies the texts of the power section, each passed with its English wording and a note for
 * translators to the localization lookup. Most functions return one fixed text. The hint and the
 * two status notes choose by battery, power source or startup state. allText() calls the same
 * functions with sample states, so a new branch in a note needs a new sample there to be covered.
 */
#include "HostControl/PowerWording.hpp"

#include "HostControl/HostLocalization.hpp"

namespace halvern::host_control {

namespace {
// Shortens the lookup calls below. The note describes where the text appears and isn't part of
// what the user reads.
std::string text(std::string_view english, std::string_view note) { return HostLocalization::localized(english, note); }
}  // namespace

std::string PowerWording::heading() {
  return text("Power", "Small heading above the power and startup switches; shown in capitals");
}
std::string PowerWording::keepAwake() {
  return text("Keep this Mac awake for remote access", "Switch: keep this Mac from sleeping");
}
std::string PowerWording::keepAwakeOnBattery() {
  return text("Keep awake on battery too", "Switch (laptops): keep this Mac awake on battery too");
}
std::string PowerWording::lidNote() {
  return text("Closing the lid still puts this Mac to sleep.",
              "Note on laptops: closing the lid sleeps the Mac whatever the switch says");
}
std::string PowerWording::wakeForNetworkTitle() {
  return text("Let this Mac wake up for you", "Title of the hint about the macOS wake-on-network setting");
}
// The two variants differ in the path through the settings: laptops go through Battery and its
// Options, desktop Macs through Energy.
std::string PowerWording::wakeForNetworkHint(bool hasBattery) {
  if (hasBattery) {
    return text(
        "In Settings, open Battery, click Options\u2026, and turn on \u201cWake for network access\u201d so you can "
        "reach this Mac while it sleeps.",
        "Hint on a laptop. Battery, Options\u2026 and the quoted setting are macOS labels: use exactly what macOS "
        "shows in this language");
  }
  return text(
      "In Settings, open Energy and turn on \u201cWake for network access\u201d so you can reach this Mac while it "
      "sleeps.",
      "Hint on a desktop Mac. Energy and the quoted setting are macOS labels: use exactly what macOS shows in this "
      "language");
}
std::string PowerWording::restartAfterPowerFailureTitle() {
  return text("Come back after a power cut", "Title of the hint about starting again after a power failure");
}
std::string PowerWording::restartAfterPowerFailureHint() {
  return text(
      "In Settings, open Energy and turn on \u201cStart up automatically after a power failure\u201d.",
      "Hint on a desktop Mac. Energy and the quoted setting are macOS labels: use exactly what macOS shows in this "
      "language");
}
std::string PowerWording::openSettings() {
  return text("Open Settings", "Button that opens the macOS System Settings pane for a power hint");
}
std::string PowerWording::startAtLogin() {
  return text("Start Halvern when you log in", "Switch: start the app when the user logs in to this Mac");
}
std::string PowerWording::openLoginItems() {
  return text("Open Login Items", "Button that opens the Login Items pane of System Settings");
}

// Goes by what is in effect before what is switched on: keepingAwake is tested first, and
// keepAwake only matters once the Mac isn't being held awake.
std::optional<std::string> PowerWording::keepAwakeStatus(const PowerStatus& s, bool reachable) {
  if (!reachable) return std::nullopt;
  if (s.keepingAwake) {
    // Tested before the source, so a Mac without a battery gets the desktop text whatever its
    // source says.
    if (!s.hasBattery) {
      return text("This Mac stays awake so you can always connect.", "Note under the keep-awake switch, desktop Mac");
    }
    if (s.source == PowerSource::battery) {
      return text("This Mac stays awake, even on battery.", "Note under the keep-awake switch, laptop on battery");
    }
    return text("This Mac stays awake while plugged in.", "Note under the keep-awake switch, laptop plugged in");
  }
  // The switch is on but the Mac runs on battery and isn't held awake. This note tells the user
  // that plugging in helps, which the general one below doesn't.
  if (s.source == PowerSource::battery && s.hasBattery && s.keepAwake) {
    return text("On battery, this Mac can sleep to save power. Plug it in to keep it available.",
                "Note under the keep-awake switch, laptop on battery that may sleep");
  }
  // Takes the remaining cases, including a switch that is on with the adapter connected while the
  // Mac isn't being held awake.
  return text("This Mac can sleep when you're not using it. You can't connect while it sleeps.",
              "Note under the keep-awake switch when it is off");
}

std::string PowerWording::startupNote(StartupState state) {
  switch (state) {
    case StartupState::on:
      return text("After a restart, this Mac is available as soon as you log in.",
                  "Note under the start switch when it is on");
    case StartupState::off:
      return text("After a restart, this Mac is available only after you open Halvern.",
                  "Note under the start switch when it is off");
    case StartupState::needsApproval:
      return text("Halvern can't start by itself. Turn on Halvern in Login Items.",
                  "Note under the start switch when macOS has to approve it. Login Items is the macOS pane name in "
                  "this language");
    // Leaves the switch for the return below it, which also gives the function a result for a
    // value outside the enum. With no default label, compilers can warn when a new state isn't
    // handled.
    case StartupState::repairing: break;
  }
  return text("Setting things up again\u2026", "Note under the start switch while the app registers itself again");
}

// Collects eleven fixed texts, five keep-awake notes and four startup notes, twenty in all. The
// battery hint is called once for each of its variants.
std::vector<std::string> PowerWording::allText() {
  std::vector<std::string> out{keepAwake(),
                               keepAwakeOnBattery(),
                               lidNote(),
                               wakeForNetworkTitle(),
                               wakeForNetworkHint(true),
                               wakeForNetworkHint(false),
                               restartAfterPowerFailureTitle(),
                               restartAfterPowerFailureHint(),
                               openSettings(),
                               startAtLogin(),
                               openLoginItems()};
  struct Sample {
    PowerSource source;
    bool hasBattery, keepAwake, keepingAwake;
  };
  // One row per outcome of keepAwakeStatus(), in order: desktop held awake, laptop plugged in,
  // laptop on battery, laptop on battery that may sleep, and switched off. The fourth row, for
  // example, has keepingAwake false with battery and keepAwake true, so it skips the first block
  // and matches the second test.
  static constexpr Sample samples[] = {
      {PowerSource::adapter, false, true, true},
      {PowerSource::adapter, true, true, true},
      {PowerSource::battery, true, true, true},
      {PowerSource::battery, true, true, false},
      {PowerSource::adapter, false, false, false},
  };
  for (const auto& sample : samples) {
    // Filled by position, so the order must follow the members of PowerStatus. The fixed values
    // don't affect the result, because keepAwakeStatus() doesn't read those members.
    PowerStatus status{sample.source,         sample.hasBattery,      sample.keepAwake, false, sample.keepingAwake,
                       SystemSetting::unknown, SystemSetting::unknown, true};
    // Passes true for reachable, since false would give no note for any sample.
    if (auto note = keepAwakeStatus(status, true)) out.push_back(*note);
  }
  for (auto state : {StartupState::on, StartupState::off, StartupState::needsApproval, StartupState::repairing}) {
    out.push_back(startupNote(state));
  }
  return out;
}

}  // namespace halvern::host_control
