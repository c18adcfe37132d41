#pragma once

#include <mutex>

#include "agent/account/HostPreferences.hpp"

namespace halvern::agent::account {

// Where the runtime loads and saves its preferences.
class PreferencesStore {
 public:
  virtual ~PreferencesStore() = default;
  // Never fails: failures are logged and answered with a usable value.
  [[nodiscard]] virtual HostPreferences load() = 0;
  // True when stored.
  virtual bool save(const HostPreferences& preferences) = 0;

  // load(), then one rewrite without the retired local-pause key when the
  // stored form carried it and could be trusted.
  [[nodiscard]] HostPreferences loadAtStart();
};

// Thread rule: callable from any thread.
class InMemoryPreferencesStore final : public PreferencesStore {
 public:
  explicit InMemoryPreferencesStore(HostPreferences value = {}) : value_(std::move(value)) {}
  [[nodiscard]] HostPreferences load() override;
  bool save(const HostPreferences& preferences) override;

 private:
  std::mutex mutex_;
  HostPreferences value_;
};

}  // namespace halvern::agent::account
