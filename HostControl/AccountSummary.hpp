/*
 * Carries the signed-in account as a comparable value with a JSON form; reading it back can report
 * failure.
 */
#pragma once

#include <string>

#include "base/Json.hpp"

namespace halvern::host_control {

// The signed-in account.
struct AccountSummary {
  std::string email;

  bool operator==(const AccountSummary&) const = default;

  [[nodiscard]] base::Json toJson() const;
  [[nodiscard]] static base::JsonResult<AccountSummary> fromJson(const base::Json& json);
};

}  // namespace halvern::host_control
