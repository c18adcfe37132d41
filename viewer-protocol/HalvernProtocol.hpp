#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace halvern::viewer_protocol {

// Protocol-wide constants shared by the agent and its viewers.
namespace HalvernProtocol {

// The version a viewer names in its hello; any other is refused.
inline constexpr int version = 1;
// The identifier under which viewer connections are opened and accepted.
inline constexpr std::string_view alpn = "halvern/1";
// Datagram capacity in bytes; encoders reserve this much.
inline constexpr int maxDatagramSize = 1200;
// The smallest datagram size a connection may have, in bytes.
inline constexpr int minDatagramSize = 512;
// Revision of the binary datagram formats.
inline constexpr int datagramRevision = 6;
// Close text of a connection left because the session moves elsewhere.
inline constexpr std::string_view movingCloseReason = "moving";

}  // namespace HalvernProtocol

}  // namespace halvern::viewer_protocol
