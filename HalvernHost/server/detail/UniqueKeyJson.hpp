#pragma once

#include "base/Json.hpp"

namespace halvern::halvern_host::server::detail {

// Parses JSON text like base::parseJson, but refuses a text in which any
// one object names a key twice (the reader alone would keep the last).
[[nodiscard]] base::JsonResult<base::Json> parseJsonUniqueKeys(base::ByteView text);

}  // namespace halvern::halvern_host::server::detail
