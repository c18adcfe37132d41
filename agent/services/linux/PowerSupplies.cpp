/*
 * Answers both questions by walking the supply directory afresh on each call; nothing is cached.
 * eachSupply() hands over each entry with its type, and the callers only raise flags, so the order
 * of the entries does not matter. If the directory cannot be opened, no flag is raised.
 */
#include "agent/services/linux/PowerSupplies.hpp"

#include <system_error>

#include "agent/services/linux/SysfsText.hpp"

namespace halvern::agent::services {
namespace {

template <typename Visit>
void eachSupply(const std::filesystem::path& root, Visit&& visit) {
  std::error_code ec;
  std::filesystem::directory_iterator it(sysfs::under(root, "/sys/class/power_supply"), ec);
  if (ec) return;
  for (const auto& entry : it) {
    const auto dir = entry.path();
    visit(dir, sysfs::readLine(dir / "type").value_or(""));
  }
}

bool isSystemBattery(const std::filesystem::path& dir, const std::string& type) {
  if (type != "Battery") return false;
  if (sysfs::readLine(dir / "scope").value_or("") == "Device") return false;  // a mouse, a headset
  // Only a readable 0 means absent; a battery without a readable present file counts as present.
  return sysfs::readInteger(dir / "present").value_or(1) != 0;
}

}  // namespace

bool PowerSupplies::hasBattery() const {
  bool found = false;
  eachSupply(root_, [&](const std::filesystem::path& dir, const std::string& type) {
    if (isSystemBattery(dir, type)) found = true;
  });
  return found;
}

host_control::PowerSource PowerSupplies::source() const {
  bool external = false;
  bool discharging = false;
  eachSupply(root_, [&](const std::filesystem::path& dir, const std::string& type) {
    if ((type == "Mains" || type == "USB") && sysfs::readInteger(dir / "online").value_or(0) == 1) external = true;
    if (isSystemBattery(dir, type) && sysfs::readLine(dir / "status").value_or("") == "Discharging") discharging = true;
  });
  // An online mains or USB supply wins even while a battery discharges. With nothing online,
  // "Discharging" gives battery but "Full" gives adapter.
  return !external && discharging ? host_control::PowerSource::battery : host_control::PowerSource::adapter;
}

}  // namespace halvern::agent::services
