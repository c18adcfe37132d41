#pragma once

// The machine's interfaces from getifaddrs, and the primary interface from
// the default IPv4 route in <root>/proc/net/route.

#include <ifaddrs.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent/services/LocalNetwork.hpp"

namespace halvern::agent::services {

// One record per interface that is up and not loopback, in the order the
// names first appear; later entries of a kind overwrite earlier ones.
[[nodiscard]] std::vector<InterfaceRecord> interfacesFrom(const ifaddrs* list);
// interfacesFrom(getifaddrs()); empty when that fails.
[[nodiscard]] std::vector<InterfaceRecord> systemInterfaces();
// The interface of the default route with the lowest metric, or none.
[[nodiscard]] std::optional<std::string> primaryInterface(const std::filesystem::path& root = "/");

}  // namespace halvern::agent::services
