// Reads inbound server messages, checking the bounds the reader promises
// about each kind it accepts.
#include <cstddef>
#include <cstdint>
#include <variant>

#include "HalvernHost/server/ServerMessage.hpp"

using namespace halvern::halvern_host::server;

// Feeds the raw input to ServerMessage::read, which hands back a message rather than an optional,
// so no input leaves before the checks. The body holds one alternative at a time, so at most one
// block applies, and a kind without a block passes unchecked.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ServerMessage message = ServerMessage::read({data, size});
  if (const auto* t = std::get_if<ServerMessage::TrustRemove>(&message.body)) {
    if (t->id.empty() || t->id.size() > 64 || t->device.size() != 16) __builtin_trap();
  }
  if (const auto* s = std::get_if<ServerMessage::TrustStatement>(&message.body)) {
    if (s->id.empty() || s->id.size() > 64 || s->statement.size() > 2048) __builtin_trap();
  }
  if (const auto* o = std::get_if<ServerMessage::Offer>(&message.body)) {
    // The flag needs a preview beside it; a preview without the flag is fine.
    if (o->malformedPreview && !o->preview) __builtin_trap();
  }
  if (const auto* i = std::get_if<ServerMessage::Ignored>(&message.body)) {
    if (i->type && i->type->size() > 64) __builtin_trap();
  }
  return 0;
}
