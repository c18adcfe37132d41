#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

namespace halvern::viewer_protocol {

// What a session ticket admits: a whole session, or preview stills only.
class TicketScope {
 public:
  enum Value : uint8_t { session, preview };

  // Why a ticket's scope claims are refused.
  enum class Failure { unknownValue, needsKeyID, withRole, withMaxSession, withProbe };

  constexpr TicketScope(Value value = session) : value_(value) {}  // NOLINT: reads as the enumeration
  constexpr operator Value() const { return value_; }              // NOLINT

  // "session" or "preview".
  [[nodiscard]] std::string_view rawValue() const;
  // The scope word a ticket carries for this scope: none for a session.
  [[nodiscard]] std::optional<std::string_view> field() const;
  [[nodiscard]] bool admits(TicketScope other) const { return value_ == other.value_; }

  // The scope of a ticket from its optional scope claim and what else the
  // ticket names. Checks run in order and the first that applies decides:
  // no claim is a session; a claim other than exactly "preview" is unknown;
  // a preview ticket needs a key id and may carry no role, no maximum
  // session length and no probe mark.
  [[nodiscard]] static std::expected<TicketScope, Failure> read(std::optional<std::string_view> claim, bool hasKeyID,
                                                                bool hasRole, bool hasMaxSession, bool hasProbe);

 private:
  Value value_;
};

}  // namespace halvern::viewer_protocol
