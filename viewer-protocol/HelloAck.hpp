#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Json.hpp"
#include "viewer-protocol/DisplayInfo.hpp"
#include "viewer-protocol/HostCapabilities.hpp"
#include "viewer-protocol/HostPolicy.hpp"
#include "viewer-protocol/MacState.hpp"
#include "viewer-protocol/TrustInfo.hpp"

namespace halvern::viewer_protocol {

// The agent's answer to a Hello.
struct HelloAck {
  std::string hostChainHeadHash;  // empty in the host engine's answer
  std::string sessionID;
  HostPolicy policy = HostPolicy::unattended;
  MacState macState;
  std::vector<DisplayInfo> displays;  // may be empty
  HostCapabilities hostCapabilities;
  std::optional<TrustInfo> trust;
  std::optional<std::string> resumeToken;  // lets the viewer resume this session in a later Hello
  // Whole seconds until the time limit ends the session, rounded up; absent
  // without a limit. Zero is a present value.
  std::optional<int64_t> sessionEndsIn;

  bool operator==(const HelloAck&) const = default;

  [[nodiscard]] base::Json toJson() const;
  [[nodiscard]] static base::JsonResult<HelloAck> fromJson(const base::Json& json);
};

}  // namespace halvern::viewer_protocol
