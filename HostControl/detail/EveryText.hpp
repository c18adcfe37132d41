#pragma once

namespace halvern::host_control::detail {

// Looks up every text of the module's wording families once, each value
// form included, so that a recording table sees every key with its note
// (the string-template tool and the translation tests use it).
void lookUpEveryText();

}  // namespace halvern::host_control::detail
