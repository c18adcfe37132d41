/*
 * Judges a grant id by its length and characters alone; it does not look up whether the grant
 * exists.
 */
#include "HalvernHost/server/AccessGrantID.hpp"

#include <algorithm>

namespace halvern::halvern_host::server {

bool AccessGrantID::isValid(std::string_view text) {
  return text.size() == length &&
         std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace halvern::halvern_host::server
