/*
 * Adds a one-time rewrite to loading at start, and implements the in-memory store by copying one
 * value under a mutex.
 */
#include "agent/account/PreferencesStore.hpp"

namespace halvern::agent::account {

HostPreferences PreferencesStore::loadAtStart() {
  HostPreferences p = load();
  // The save result is dropped: p is returned even when the rewrite fails.
  if (p.droppedLocalPause && !p.accessSwitchesReset) (void)save(p);
  return p;
}

HostPreferences InMemoryPreferencesStore::load() {
  std::lock_guard lock(mutex_);
  return value_;
}

bool InMemoryPreferencesStore::save(const HostPreferences& preferences) {
  std::lock_guard lock(mutex_);
  value_ = preferences;
  return true;
}

}  // namespace halvern::agent::account
