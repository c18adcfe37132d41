#pragma once

#include <initializer_list>
#include <string_view>

#include "base/Json.hpp"

namespace halvern::agent::access::detail {

// The stores write dates as ISO 8601 text where the records' own JSON form
// has seconds since 1970. Each turns the named members of an object from
// one form to the other; false when a member present is not of the form
// expected.
[[nodiscard]] bool datesToText(base::Json& object, std::initializer_list<std::string_view> keys);
[[nodiscard]] bool datesFromText(base::Json& object, std::initializer_list<std::string_view> keys);

}  // namespace halvern::agent::access::detail
