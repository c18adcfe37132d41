#pragma once

#include <functional>

#include "HostControl/ControlRequest.hpp"
#include "HostControl/ControlResult.hpp"
#include "HostControl/HostSnapshot.hpp"

namespace halvern::host_control {

// How the control server reaches the agent. The server holds it weakly.
class ControlHandler {
 public:
  virtual ~ControlHandler() = default;

  // Carries out one request and calls `done` exactly once, from any thread,
  // possibly before returning; it may take as long as it needs, and other
  // requests may run meanwhile. Runs on the io_context, not on a
  // connection's strand. MAY call into the server (broadcast, clientCount).
  virtual void handle(ControlRequest request, std::function<void(ControlResult)> done) = 0;
  // The agent's state now; read once per welcomed client, on its strand.
  [[nodiscard]] virtual HostSnapshot currentSnapshot() = 0;
  // After a client's welcome and first snapshot were queued, on its strand.
  virtual void clientDidConnect() {}
};

}  // namespace halvern::host_control
