/*
 * Reduces permission reports to a small record with a JSON form, and reads the disk's encryption
 * state. The state type remembers the latest report and background status, so that a change of
 * either can yield a complete record. The encryption state comes either from an output text with
 * its status number or from the mount table and sysfs. In both cases none means that it could not
 * be told, which callers must keep apart from false.
 */
#include "agent/services/RemotePermissions.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

#include "HostControl/detail/RawValue.hpp"
#include "agent/services/linux/SysfsText.hpp"

namespace halvern::agent::services {

using host_control::AgentBackground;
using host_control::PermissionStatus;

std::string_view screenText(RemotePermissions::Screen screen) {
  switch (screen) {
    case RemotePermissions::Screen::granted: return "granted";
    case RemotePermissions::Screen::missing: return "missing";
    case RemotePermissions::Screen::restartNeeded: return "restartNeeded";
  }
  return {};
}

std::string_view accessText(RemotePermissions::Access access) {
  return access == RemotePermissions::Access::granted ? "granted" : "missing";
}

std::optional<RemotePermissions::Screen> screenFrom(std::string_view text) {
  using S = RemotePermissions::Screen;
  // Searches with screenText() itself, so the two directions cannot disagree. A new case must be
  // added to this list as well, or its text will not be recognised.
  for (auto s : {S::granted, S::missing, S::restartNeeded}) {
    if (screenText(s) == text) return s;
  }
  return std::nullopt;
}

std::optional<RemotePermissions::Access> accessFrom(std::string_view text) {
  using A = RemotePermissions::Access;
  for (auto a : {A::granted, A::missing}) {
    if (accessText(a) == text) return a;
  }
  return std::nullopt;
}

RemotePermissions RemotePermissions::from(const host_control::PermissionReport& report, AgentBackground background) {
  // Any status other than granted counts as missing, and restartNeeded never comes out of this
  // conversion.
  return RemotePermissions{report.screenRecording == PermissionStatus::granted ? Screen::granted : Screen::missing,
                           report.inputControl == PermissionStatus::granted ? Access::granted : Access::missing,
                           background};
}

base::Json RemotePermissions::object() const {
  base::Json o = base::Json::object();
  o["screenRecording"] = std::string(screenText(screenRecording));
  o["accessibility"] = std::string(accessText(accessibility));
  // An unknown background leaves the key out altogether, so a reader of the object must allow for
  // its absence.
  if (background != AgentBackground::unknown) o["background"] = std::string(host_control::rawValue(background));
  return o;
}

RemotePermissions RemotePermissionsState::update(const host_control::PermissionReport& newReport) {
  report = newReport;
  return RemotePermissions::from(newReport, background);
}

std::optional<RemotePermissions> RemotePermissionsState::update(AgentBackground newBackground) {
  background = newBackground;
  // The background is already stored at this point, so one that arrives before the first report is
  // included once that report comes.
  if (!report) return std::nullopt;
  return RemotePermissions::from(*report, background);
}

namespace FileVaultProbe {

std::optional<bool> parse(std::string_view output, int status) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!output.empty() && isSpace(output.front())) output.remove_prefix(1);
  while (!output.empty() && isSpace(output.back())) output.remove_suffix(1);
  // Text and status must agree: "true" with status 0 gives true, while "true" with status 1 gives
  // none.
  if (output == "true" && status == 0) return true;
  if (output == "false" && status == 1) return false;
  return std::nullopt;
}

namespace {

// Whether block device `name` is, or sits on, a dm-crypt mapping.
bool onCrypt(const std::filesystem::path& root, const std::string& name, int depth) {
  // Ends the search after nine levels, counting the starting device as the first, so that the
  // recursion stays bounded.
  if (depth > 8) return false;
  const auto block = sysfs::under(root, "/sys/block") / name;
  // A volume stacked on an encrypted device lacks this prefix itself. If dm-1 lies on dm-0 and
  // only dm-0 has a CRYPT- uuid, the first call fails this test and the call for its slave dm-0
  // succeeds.
  if (sysfs::readLine(block / "dm" / "uuid").value_or("").starts_with("CRYPT-")) return true;
  std::error_code ec;
  std::filesystem::directory_iterator slaves(block / "slaves", ec);
  if (ec) return false;
  for (const auto& slave : slaves) {
    // One encrypted device below is enough, even if others beside it are not.
    if (onCrypt(root, slave.path().filename().string(), depth + 1)) return true;
  }
  return false;
}

}  // namespace

std::optional<bool> read(const std::filesystem::path& root) {
  std::ifstream mounts(sysfs::under(root, "/proc/self/mounts"));
  if (!mounts) return std::nullopt;
  std::string line, device;
  while (std::getline(mounts, line)) {
    std::istringstream f(line);
    std::string dev, point;
    if (f >> dev >> point && point == "/") device = dev;  // the last mount on "/" wins
  }
  // A root such as overlay or tmpfs names no device node to follow, so the answer is none and not
  // false.
  if (!device.starts_with("/dev/")) return std::nullopt;
  // /dev/mapper/<name> names a dm device: find its dm-N through dm/name.
  std::string name = std::filesystem::path(device).filename().string();
  if (device.starts_with("/dev/mapper/")) {
    std::error_code ec;
    std::filesystem::directory_iterator blocks(sysfs::under(root, "/sys/block"), ec);
    if (ec) return std::nullopt;
    std::string found;
    for (const auto& b : blocks) {
      // For /dev/mapper/root this finds the entry whose dm/name reads "root", say dm-0, because
      // /sys/block lists mappings by their dm-N names.
      if (sysfs::readLine(b.path() / "dm" / "name").value_or("") == name) found = b.path().filename().string();
    }
    // A mapping that cannot be found says nothing about encryption, hence none.
    if (found.empty()) return std::nullopt;
    name = found;
  } else {
    // A partition: its disk is the parent folder in /sys/class/block.
    const auto link = sysfs::under(root, "/sys/class/block") / name;
    std::error_code ec;
    if (!std::filesystem::exists(link, ec)) return std::nullopt;
  }
  return onCrypt(root, name, 0);
}

}  // namespace FileVaultProbe
}  // namespace halvern::agent::services
