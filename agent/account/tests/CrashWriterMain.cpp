// Saves without end, for the crash-safety test to kill: "prefs FOLDER"
// saves the preferences with selectedDisplay counting up, "secret FOLDER"
// writes the item "account" of the file store with a counting value. After
// each completed save it prints the number saved. "keyring -" does the same
// as "secret" in the Secret Service of its session bus.
#include <cstdio>
#include <memory>
#include <string>

#include "agent/account/FilePreferencesStore.hpp"
#include "agent/account/FileSecretStore.hpp"
#include "agent/account/linux/SecretServiceStore.hpp"
#include "base/LogSink.hpp"

using namespace halvern::agent::account;

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string mode = argv[1];
  const std::string folder = argv[2];
  auto keys = std::make_shared<FileSecretStore>(folder + "/keys");
  auto quiet = std::make_shared<halvern::base::CapturingLogSink>();
  if (mode == "prefs") {
    FilePreferencesStore store(folder + "/support/agent-preferences.json", keys, quiet);
    HostPreferences p = store.load();
    for (uint32_t n = p.selectedDisplay.value_or(0) + 1;; ++n) {
      p.selectedDisplay = n;
      if (!store.save(p)) return 1;
      std::printf("%u\n", n);
      std::fflush(stdout);
      quiet->clear();
    }
  }
  if (mode == "secret" || mode == "keyring") {
    std::shared_ptr<SecretStore> secrets = keys;
    if (mode == "keyring") secrets = std::make_shared<SecretServiceStore>("com.brellwick.halvern.host");
    auto old = secrets->read("account");
    unsigned long n = old && *old ? std::stoul(std::string((*old)->begin(), (*old)->end())) + 1 : 1;
    for (;; ++n) {
      const std::string value = std::to_string(n);
      if (!secrets->write(halvern::base::asBytes(value), "account")) return 1;
      std::printf("%lu\n", n);
      std::fflush(stdout);
    }
  }
  return 2;
}
