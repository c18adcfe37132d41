#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace halvern::halvern_host::server {

// What a guest ticket lets the viewer do; carried as its text.
enum class TicketPermission : uint8_t { control, view };

// "control" or "view".
[[nodiscard]] std::string_view rawValue(TicketPermission permission);
// Exactly "control" or "view"; nothing for any other text.
[[nodiscard]] std::optional<TicketPermission> ticketPermission(std::string_view text);

}  // namespace halvern::halvern_host::server
