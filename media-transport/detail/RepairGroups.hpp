#pragma once

#include <cstdint>
#include <optional>

#include "base/Bytes.hpp"
#include "media-transport/detail/PendingFrame.hpp"
#include "viewer-protocol/FECRepairHeader.hpp"

namespace halvern::media_transport::detail {

// Files one repair datagram with the group it covers, creating the group
// when its first fragment has none. Returns the group's index in
// frame.repairs, or none when the repair does not fit (empty group, past
// the frame, overlapping another group, disagreeing with the group filed at
// its first fragment, a repeated repair, scan budget spent). The record's
// header must be known to hold its fragments.
[[nodiscard]] std::optional<int32_t> addRepair(PendingFrame& frame, const viewer_protocol::FECRepairHeader& header,
                                               base::Bytes parity);

// Rebuilds the missing fragments of group `index` when it holds enough
// repairs: XOR for a single hole with the XOR repair, Reed-Solomon
// otherwise. A rebuild whose lengths do not add up changes nothing.
void tryRepair(PendingFrame& frame, int32_t index);

// Whether the repairs already held will rebuild missing fragment i.
[[nodiscard]] bool isRepairable(const PendingFrame& frame, int64_t i);

}  // namespace halvern::media_transport::detail
