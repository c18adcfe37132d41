// Decodes ticket payloads strictly; an accepted ticket must keep the rules
// it was read by (one peer proof, kid and sid together, bounded maxSession).
// The scan that runs before a signature is checked must agree with the JSON
// reader on every text both accept: same members, same string values. (Where
// only the scan accepts, as for a number too large for a double, the ticket
// is refused after its signature; that is safe.)
#include <cstddef>
#include <cstdint>

#include "HalvernHost/server/Ticket.hpp"
#include "HalvernHost/server/detail/FlatJsonScan.hpp"
#include "base/Json.hpp"

using halvern::halvern_host::server::Ticket;

namespace {

void checkScanAgreesWithReader(halvern::base::ByteView bytes) {
  using Kind = halvern::halvern_host::server::detail::FlatJsonMember::Kind;
  const auto members = halvern::halvern_host::server::detail::scanFlatJsonObject(bytes, 64);
  if (!members) return;
  const auto json = halvern::base::parseJson(bytes);
  if (!json) return;
  if (!json->is_object() || json->size() != members->size()) __builtin_trap();
  for (const auto& m : *members) {
    const auto it = json->find(m.key);
    if (it == json->end()) __builtin_trap();
    const bool sameKind = (m.kind == Kind::string && it->is_string()) || (m.kind == Kind::number && it->is_number()) ||
                          (m.kind == Kind::boolean && it->is_boolean()) || (m.kind == Kind::null && it->is_null());
    if (!sameKind || (m.kind == Kind::string && it->get<std::string>() != m.text)) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  checkScanAgreesWithReader({data, size});
  auto ticket = Ticket::decode({data, size});
  if (!ticket) return 0;
  if (ticket->fingerprint.has_value() == ticket->clientKey.has_value()) __builtin_trap();
  if (ticket->kid.has_value() != ticket->sid.has_value()) __builtin_trap();
  if (ticket->maxSession && !Ticket::inMaxSessionRange(*ticket->maxSession)) __builtin_trap();
  if (ticket->probe && (!*ticket->probe || ticket->role)) __builtin_trap();
  (void)ticket->sessionRole().allowsInput();
  return 0;
}
