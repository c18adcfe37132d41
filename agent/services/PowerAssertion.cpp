/*
 * Maps each power assertion to its type text and its display name, and finds the assertion for a
 * type text.
 */
#include "agent/services/PowerAssertion.hpp"

namespace halvern::agent::services {

std::string_view rawValue(PowerAssertion assertion) {
  switch (assertion) {
    case PowerAssertion::idleSleep: return "PreventUserIdleSystemSleep";
    case PowerAssertion::displaySleep: return "PreventUserIdleDisplaySleep";
    case PowerAssertion::networkClient: return "NetworkClientActive";
  }
  // Reached only by a value outside the enumerators.
  return {};
}

std::string_view assertionName(PowerAssertion assertion) {
  switch (assertion) {
    case PowerAssertion::idleSleep: return "Halvern keeps this Mac available for remote access";
    case PowerAssertion::displaySleep: return "Someone is using this Mac with Halvern";
    case PowerAssertion::networkClient: return "Halvern is waiting for a connection";
  }
  return {};
}

std::optional<PowerAssertion> powerAssertionFrom(std::string_view raw) {
  // Compares against rawValue() itself, so both directions share one table. A new case must also
  // join kAllPowerAssertions to be found.
  for (auto assertion : kAllPowerAssertions) {
    if (rawValue(assertion) == raw) return assertion;
  }
  return std::nullopt;
}

}  // namespace halvern::agent::services
