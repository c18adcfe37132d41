// Reads a ticket's scope claim with the other claims a ticket can carry, as
// the host gets them from a viewer's ticket. The first input byte holds the
// flags (claim present, key id, role, maximum session, probe); the rest is
// the claim. The result must follow the stated order of checks exactly, and
// a scope's claim word must read back as that scope.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "viewer-protocol/TicketScope.hpp"

using halvern::viewer_protocol::TicketScope;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t f = data[0];
  const bool hasClaim = f & 1, keyID = f & 2, role = f & 4, maxSession = f & 8, probe = f & 16;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto claim = hasClaim ? std::optional<std::string_view>(text) : std::nullopt;
  const auto scope = TicketScope::read(claim, keyID, role, maxSession, probe);

  std::expected<TicketScope, TicketScope::Failure> expected = TicketScope{TicketScope::session};
  if (claim) {
    using F = TicketScope::Failure;
    if (*claim != "preview") expected = std::unexpected(F::unknownValue);
    else if (!keyID) expected = std::unexpected(F::needsKeyID);
    else if (role) expected = std::unexpected(F::withRole);
    else if (maxSession) expected = std::unexpected(F::withMaxSession);
    else if (probe) expected = std::unexpected(F::withProbe);
    else expected = TicketScope{TicketScope::preview};
  }
  if (scope.has_value() != expected.has_value()) __builtin_trap();
  if (scope && *scope != *expected) __builtin_trap();
  if (!scope && scope.error() != expected.error()) __builtin_trap();
  if (scope) {
    const auto word = scope->field();
    const auto back = TicketScope::read(word, true, false, false, false);
    if (!back || *back != *scope) __builtin_trap();
    if (word.has_value() != (*scope == TicketScope::preview)) __builtin_trap();
  }
  return 0;
}
