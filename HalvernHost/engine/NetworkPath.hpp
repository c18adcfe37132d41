#pragma once

#include <optional>
#include <string>
#include <vector>

namespace halvern::halvern_host::engine {

// A summary of the machine's network path: whether it is usable, the names
// of its interfaces and the descriptions of its gateways, both sorted.
struct NetworkPath {
  bool satisfied = false;
  std::vector<std::string> interfaces;
  std::vector<std::string> gateways;

  bool operator==(const NetworkPath&) const = default;

  // Sorts both lists, so the order the platform reports them in never matters.
  [[nodiscard]] static NetworkPath make(bool satisfied, std::vector<std::string> interfaces,
                                        std::vector<std::string> gateways);
  // Whether a change of path needs the server link to reconnect: a path that
  // comes back does, one that goes away does not, and between two usable
  // paths any change of interfaces or gateways does.
  [[nodiscard]] static bool needsReconnect(const std::optional<NetworkPath>& from, const NetworkPath& to);
};

}  // namespace halvern::halvern_host::engine
