/*
 * Answers the PowerSystem calls from plain fields that the setters overwrite, and gives each
 * granted assertion a number that release() takes back. Readers get copies made under the mutex,
 * so a caller can inspect them while other threads go on creating and releasing. A setter notifies
 * nobody; its value is seen at the next read.
 */
#pragma once

// A power system held in memory: its readings are set by the owner, its
// assertions are kept in a map. For tests and for machines without logind.
//
// Thread rule: any thread; one lock.

#include <map>
#include <mutex>
#include <set>

#include "agent/services/PowerSystem.hpp"

namespace halvern::agent::services {

class InMemoryPowerSystem final : public PowerSystem {
 public:
  struct Held {
    PowerAssertion assertion;
    std::string reason;
  };

  host_control::PowerSource source() override {
    std::lock_guard lock(mutex_);
    return source_;
  }
  bool hasBattery() override {
    std::lock_guard lock(mutex_);
    return battery_;
  }
  SystemPowerSettings readSettings() override {
    std::lock_guard lock(mutex_);
    return settings_;
  }
  std::optional<uint32_t> create(PowerAssertion assertion, const std::string& reason) override {
    std::lock_guard lock(mutex_);
    // Counted before the refusal test, so grant, refusal, grant yields identifiers 1 and 2 but
    // three creations.
    ++creations_;
    if (refused_.contains(assertion)) return std::nullopt;
    const uint32_t id = nextId_++;
    held_.emplace(id, Held{assertion, reason});
    return id;
  }
  void release(uint32_t identifier) override {
    std::lock_guard lock(mutex_);
    // An unknown or already released identifier erases nothing.
    held_.erase(identifier);
  }

  void setSource(host_control::PowerSource source) {
    std::lock_guard lock(mutex_);
    source_ = source;
  }
  void setBattery(bool battery) {
    std::lock_guard lock(mutex_);
    battery_ = battery;
  }
  void setSettings(SystemPowerSettings settings) {
    std::lock_guard lock(mutex_);
    settings_ = settings;
  }
  void setRefused(std::set<PowerAssertion> refused) {
    std::lock_guard lock(mutex_);
    // Affects later create() calls only; assertions already held stay held.
    refused_ = std::move(refused);
  }
  // The kinds held now.
  [[nodiscard]] std::multiset<PowerAssertion> held() const {
    std::lock_guard lock(mutex_);
    // A multiset, since the same kind may be held under several identifiers and each one counts.
    std::multiset<PowerAssertion> out;
    for (const auto& [id, h] : held_) out.insert(h.assertion);
    return out;
  }
  [[nodiscard]] std::map<uint32_t, Held> heldById() const {
    std::lock_guard lock(mutex_);
    return held_;
  }
  [[nodiscard]] int creations() const {
    std::lock_guard lock(mutex_);
    return creations_;
  }

 private:
  mutable std::mutex mutex_;
  host_control::PowerSource source_ = host_control::PowerSource::adapter;
  bool battery_ = false;
  SystemPowerSettings settings_;
  std::set<PowerAssertion> refused_;
  std::map<uint32_t, Held> held_;
  uint32_t nextId_ = 1;
  int creations_ = 0;
};

}  // namespace halvern::agent::services
