/*
 * Defines what the agent can send to a client: one frame holds exactly one of four messages. Code
 * that reads a frame visits the variant, and the JSON functions carry the whole frame either way.
 */
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "HostControl/ControlResult.hpp"
#include "HostControl/HostSnapshot.hpp"

namespace halvern::host_control {

// A frame from the agent to a client.
struct AgentFrame {
  struct Welcome {
    int64_t version = 0;  // the negotiated version
    std::string agentVersion;
    bool operator==(const Welcome&) const = default;
  };
  struct Refused {
    RefuseReason reason = RefuseReason::versionMismatch;
    bool operator==(const Refused&) const = default;
  };
  struct Snapshot {
    HostSnapshot snapshot;
    bool operator==(const Snapshot&) const = default;
  };
  struct Response {
    uint32_t id = 0;
    ControlResult result;
    bool operator==(const Response&) const = default;
  };

  // A default-made frame holds a Welcome with version 0, the first alternative. Frames of
  // different kinds never compare equal.
  std::variant<Welcome, Refused, Snapshot, Response> value;

  bool operator==(const AgentFrame&) const = default;

  [[nodiscard]] base::Json toJson() const;
  [[nodiscard]] static base::JsonResult<AgentFrame> fromJson(const base::Json& json);
};

}  // namespace halvern::host_control
