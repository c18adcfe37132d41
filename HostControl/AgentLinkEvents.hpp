#pragma once

#include "HostControl/AgentLink.hpp"
#include "HostControl/ControlClient.hpp"

namespace halvern::host_control {

// The link after one control-client event: welcomed is connected, an
// untrusted agent or a closed link is connecting again, a refused version
// is a mismatch; a snapshot changes nothing.
[[nodiscard]] inline AgentLink linkAfter(AgentLink link, const ControlClient::Event& event) {
  struct Visitor {
    AgentLink link;
    AgentLink operator()(const ControlClient::Connected&) const { return AgentLink::connected; }
    AgentLink operator()(const ControlClient::Snapshot&) const { return link; }
    AgentLink operator()(const ControlClient::UntrustedAgent&) const { return AgentLink::connecting; }
    AgentLink operator()(const ControlClient::Disconnected&) const { return AgentLink::connecting; }
    AgentLink operator()(const ControlClient::VersionMismatch&) const { return AgentLink::versionMismatch; }
  };
  return std::visit(Visitor{link}, event);
}

}  // namespace halvern::host_control
