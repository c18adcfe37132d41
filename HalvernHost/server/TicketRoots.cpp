#include "HalvernHost/server/TicketRoots.hpp"

#include "trust-crypto/Base64URL.hpp"

// Both come from the build (see this module's CMakeLists.txt).
#ifndef HALVERN_TICKET_ROOT_KEY
#error "HALVERN_TICKET_ROOT_KEY must be defined by the build (empty for no built-in root)"
#endif
#ifndef HALVERN_TRUST_UNCERTIFIED_LOCAL_SERVER
#error "HALVERN_TRUST_UNCERTIFIED_LOCAL_SERVER must be defined by the build (0 or 1)"
#endif

namespace halvern::halvern_host::server {

TicketRoots::TicketRoots(const std::vector<Bytes>& keys) {
  for (const Bytes& key : keys) {
    if (key.size() == 32) keys_.push_back(key);
  }
}

std::string_view TicketRoots::productionRoot() { return HALVERN_TICKET_ROOT_KEY; }

bool TicketRoots::uncertifiedLocalServerAllowed() { return HALVERN_TRUST_UNCERTIFIED_LOCAL_SERVER != 0; }

TicketRoots TicketRoots::current(std::optional<std::string_view> developmentRoot) {
  std::vector<Bytes> keys;
  for (std::string_view text : {productionRoot(), developmentRoot.value_or(std::string_view())}) {
    // The empty text decodes to no bytes and is dropped with the rest.
    if (auto bytes = trust_crypto::Base64URL::decode(text)) keys.push_back(std::move(*bytes));
  }
  return TicketRoots(keys);
}

}  // namespace halvern::halvern_host::server
