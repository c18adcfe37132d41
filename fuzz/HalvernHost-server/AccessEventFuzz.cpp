// Decodes inbound access messages, checking the bounds each accepted event
// promises.
#include <cstddef>
#include <cstdint>

#include "HalvernHost/server/AccessEvent.hpp"
#include "base/Json.hpp"

using namespace halvern::halvern_host::server;

// Takes the input through a nesting check, a JSON parse and AccessEvent::decode, and returns
// quietly when one of them refuses it. Only a decoded event is checked, and a broken bound traps
// so the fuzzer reports a crash. Size and depth are tested before the parse, keeping large or deep
// input away from parseJson.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16) || halvern::base::jsonNestingDepth({data, size}, 32) > 32) return 0;
  const auto parsed = halvern::base::parseJson({data, size});
  if (!parsed) return 0;
  const auto event = AccessEvent::decode(*parsed);
  if (!event) return 0;
  if (const auto* code = std::get_if<AccessEvent::Code>(&event->body)) {
    if (!HalvernNumber::isValid(code->code)) __builtin_trap();
  }
  if (const auto* list = std::get_if<AccessEvent::BlockList>(&event->body)) {
    if (list->accounts.size() > AccessEvent::maxBlockListItems) __builtin_trap();
  }
  if (const auto* r = std::get_if<AccessEvent::Request>(&event->body)) {
    if (r->request.rid.size() != 32 || r->request.email.find('@') == std::string::npos) __builtin_trap();
    // An absent sid passes; a present one must hold 1 to 64 bytes.
    if (r->request.sid && (r->request.sid->empty() || r->request.sid->size() > 64)) __builtin_trap();
  }
  return 0;
}
