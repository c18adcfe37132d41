#pragma once

// The power assertions the agent can hold to keep the machine reachable.

#include <array>
#include <optional>
#include <string_view>

namespace halvern::agent::services {

enum class PowerAssertion { idleSleep, displaySleep, networkClient };

inline constexpr std::array<PowerAssertion, 3> kAllPowerAssertions{
    PowerAssertion::idleSleep, PowerAssertion::displaySleep, PowerAssertion::networkClient};

// The assertion's type text ("PreventUserIdleSystemSleep", ...).
[[nodiscard]] std::string_view rawValue(PowerAssertion assertion);
// The name it is held under, shown to whoever lists the holders.
[[nodiscard]] std::string_view assertionName(PowerAssertion assertion);
// The case with this type text, or none.
[[nodiscard]] std::optional<PowerAssertion> powerAssertionFrom(std::string_view raw);

}  // namespace halvern::agent::services
