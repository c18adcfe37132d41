// Decodes network-settings replies and parses every ICE server URL in them,
// checking what the parser promises about an accepted location.
#include <cstddef>
#include <cstdint>

#include "HalvernHost/server/IceServers.hpp"
#include "HalvernHost/server/NetworkSettings.hpp"
#include "HalvernHost/server/RelayAllowlist.hpp"

using namespace halvern::halvern_host::server;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The raw bytes as one URL too.
  (void)IceServers::parse({reinterpret_cast<const char*>(data), size});
  auto settings = NetworkSettings::decode({data, size});
  if (!settings) return 0;
  for (const auto& server : settings->iceServers) {
    for (const auto& url : server.urls) {
      const auto location = IceServers::parse(url);
      if (!location) continue;
      if (location->host.empty() || location->port == 0) __builtin_trap();
      if (location->host.find_first_of("/@%_ ") != std::string::npos) __builtin_trap();
      (void)IceServers::address(location->host, location->port);
    }
  }
  const RelayAllowlist local({"example.org"}, true);
  const auto kept = local.filter(settings->peerRelays);
  if (kept.size() > settings->peerRelays.size()) __builtin_trap();
  (void)local.endpointRelays(settings->peerRelays, {"https://built.example.org"});
  (void)IceServers::refreshDelay(settings->ttl);
  return 0;
}
