// Decodes ticket payloads strictly; an accepted ticket must keep the rules
// it was read by (one peer proof, kid and sid together, bounded maxSession).
#include <cstddef>
#include <cstdint>

#include "HalvernHost/server/Ticket.hpp"

using halvern::halvern_host::server::Ticket;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto ticket = Ticket::decode({data, size});
  if (!ticket) return 0;
  if (ticket->fingerprint.has_value() == ticket->clientKey.has_value()) __builtin_trap();
  if (ticket->kid.has_value() != ticket->sid.has_value()) __builtin_trap();
  if (ticket->maxSession && !Ticket::inMaxSessionRange(*ticket->maxSession)) __builtin_trap();
  if (ticket->probe && (!*ticket->probe || ticket->role)) __builtin_trap();
  (void)ticket->sessionRole().allowsInput();
  return 0;
}
