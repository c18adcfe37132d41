#pragma once

// The preferences as a sealed file: {"body": base64 of the preferences'
// JSON, "seal": base64 of HMAC-SHA256(body) under a 256-bit key kept in the
// seal store as "preferences-seal-key"}. A file that cannot be trusted
// (wrong seal, unsealed or unreadable while a key exists) is set aside
// under "<name>.untrusted" and the defaults, with the access switches
// closed, are used instead: settings from an unproven file are never taken.
//
// No lock: the runtime saves under a lock of its own.

#include <memory>
#include <string>

#include "agent/account/PreferencesStore.hpp"
#include "agent/account/SecretStore.hpp"
#include "base/Logger.hpp"

namespace halvern::agent::account {

class FilePreferencesStore final : public PreferencesStore {
 public:
  static constexpr const char* sealKeyItem = "preferences-seal-key";
  static constexpr const char* fileName = "agent-preferences.json";

  // No seal store: the file is the plain JSON form.
  FilePreferencesStore(std::string path, std::shared_ptr<SecretStore> sealStore,
                       std::shared_ptr<base::LogSink> logSink = nullptr);

  [[nodiscard]] HostPreferences load() override;
  bool save(const HostPreferences& preferences) override;

  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] std::string setAsidePath() const { return path_ + ".untrusted"; }

  // The seal check alone, for a given key: the preferences when `file` is a
  // sealed object whose seal verifies and whose body decodes.
  [[nodiscard]] static std::optional<HostPreferences> openSealed(base::ByteView file, base::ByteView key);

 private:
  HostPreferences untrusted(const char* why);

  std::string path_;
  std::shared_ptr<SecretStore> sealStore_;
  base::Logger log_;
};

}  // namespace halvern::agent::account
