/*
 * Converts named date members of a JSON object in place, between seconds and ISO text. A failure
 * can leave earlier keys already converted, so the caller has to drop the object.
 */
#include "agent/access/detail/DateFields.hpp"

#include <cmath>
#include <string>

#include "agent/access/detail/IsoDate.hpp"

namespace halvern::agent::access::detail {

bool datesToText(base::Json& object, std::initializer_list<std::string_view> keys) {
  for (const auto key : keys) {
    const auto it = object.find(std::string(key));
    // A missing member is no error: an entry without an end has no such date.
    if (it == object.end()) continue;
    if (!it->is_number() || !std::isfinite(it->get<double>())) return false;
    *it = isoDate(it->get<double>());
  }
  return true;
}

bool datesFromText(base::Json& object, std::initializer_list<std::string_view> keys) {
  if (!object.is_object()) return false;
  for (const auto key : keys) {
    const auto it = object.find(std::string(key));
    if (it == object.end()) continue;
    if (!it->is_string()) return false;
    const auto date = parseIsoDate(it->get_ref<const std::string&>());
    if (!date) return false;
    *it = *date;
  }
  return true;
}

}  // namespace halvern::agent::access::detail
