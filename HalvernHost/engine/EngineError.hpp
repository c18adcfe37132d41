#pragma once

#include <cstdint>
#include <string_view>

#include "viewer-protocol/SessionEndReason.hpp"

namespace halvern::halvern_host::engine {

// Why the engine refused to attach a viewer.
enum class EngineError : uint8_t { notAccepting, revoked };

// The reason the viewer host closes a refused viewer with.
[[nodiscard]] viewer_protocol::SessionEndReason endReason(EngineError error);
[[nodiscard]] std::string_view describe(EngineError error);

}  // namespace halvern::halvern_host::engine
