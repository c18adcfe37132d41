/*
 * Keeps one map of display names behind one mutex, both built on first use. Writers swap in a
 * complete new map and readers get copies, so no reference to the table leaves the lock.
 */
#include "HalvernHost/engine/DisplayNames.hpp"

#include <limits>
#include <mutex>

namespace halvern::halvern_host::engine {
namespace {

std::mutex& tableMutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<uint32_t, std::string>& table() {  // guarded by tableMutex()
  static std::map<uint32_t, std::string> names;
  return names;
}

}  // namespace

void DisplayNames::replace(const std::vector<Screen>& screens) {
  std::map<uint32_t, std::string> names;
  for (const auto& screen : screens) {
    if (!screen.number || *screen.number < 0 || *screen.number > std::numeric_limits<uint32_t>::max()) {
      continue;
    }
    names[static_cast<uint32_t>(*screen.number)] = screen.name;
  }
  // The new map is built before locking, and the old one, now in `names`, is freed after the lock
  // is released.
  std::lock_guard lock(tableMutex());
  table().swap(names);
}

std::map<uint32_t, std::string> DisplayNames::snapshot() {
  std::lock_guard lock(tableMutex());
  return table();
}

std::optional<std::string> DisplayNames::nameOf(uint32_t display) {
  std::lock_guard lock(tableMutex());
  const auto found = table().find(display);
  return found == table().end() ? std::nullopt : std::optional(found->second);
}

}  // namespace halvern::halvern_host::engine
