#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Json.hpp"
#include "viewer-protocol/ClientCapabilities.hpp"
#include "viewer-protocol/ClientKind.hpp"
#include "viewer-protocol/DeviceDescriptor.hpp"
#include "viewer-protocol/DeviceProof.hpp"

namespace halvern::viewer_protocol {

// The viewer's opening message, the first frame on a control stream.
struct Hello {
  int64_t protocolVersion = 0;  // the agent admits only HalvernProtocol::version
  std::string appVersion;
  std::string deviceID;       // hex of the viewer device's id
  std::string chainHeadHash;  // hex of the head of the viewer's device chain; may be empty
  ClientKind clientKind = ClientKind::iPhone;
  ClientCapabilities capabilities;
  std::optional<std::string> resumeToken;  // from an earlier HelloAck when resuming
  std::optional<std::string> ticket;       // the session ticket from the account server
  std::optional<DeviceDescriptor> device;
  std::optional<DeviceProof> deviceProof;

  bool operator==(const Hello&) const = default;

  [[nodiscard]] base::Json toJson() const;
  [[nodiscard]] static base::JsonResult<Hello> fromJson(const base::Json& json);
};

}  // namespace halvern::viewer_protocol
