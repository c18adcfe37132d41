#pragma once

// The agent's host secret store on this platform: the Secret Service first,
// the owner-only file store in the support folder's "secrets" folder once
// the Secret Service turned out not to be there.

#include <memory>
#include <string>

#include "agent/account/HostSecretStore.hpp"

namespace halvern::agent::account {

inline constexpr const char* kSecretService = "com.brellwick.halvern.host";

// `supportFolder` as HostPaths::supportFolder gives it.
[[nodiscard]] std::shared_ptr<HostSecretStore> makeHostSecretStore(const std::string& supportFolder,
                                                                   std::shared_ptr<base::LogSink> logSink = nullptr,
                                                                   const std::string& service = kSecretService);

}  // namespace halvern::agent::account
