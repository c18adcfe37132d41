/*
 * Builds the host store from two backends: the Secret Service store under the given service name,
 * then the file store in the support folder. The combined store is handed both together with the
 * log sink, which may be null.
 */
#include "agent/account/linux/HostSecretStores.hpp"

#include "agent/account/FileSecretStore.hpp"
#include "agent/account/linux/SecretServiceStore.hpp"

namespace halvern::agent::account {

std::shared_ptr<HostSecretStore> makeHostSecretStore(const std::string& supportFolder,
                                                     std::shared_ptr<base::LogSink> logSink,
                                                     const std::string& service) {
  return std::make_shared<HostSecretStore>(std::make_shared<SecretServiceStore>(service),
                                           std::make_shared<FileSecretStore>(supportFolder + "/secrets"),
                                           std::move(logSink));
}

}  // namespace halvern::agent::account
