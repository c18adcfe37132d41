#pragma once

#include <optional>
#include <string_view>

namespace halvern::peer_net {

// Where an address lies, as a word for logs, hints and route reports.
enum class AddressClass { lan, linkLocal, loopback, shared, public_ };

// "lan", "link-local", "loopback", "shared", "public".
[[nodiscard]] std::string_view rawText(AddressClass value);
[[nodiscard]] std::optional<AddressClass> addressClassFromRawText(std::string_view text);

}  // namespace halvern::peer_net
