/*
 * Chooses the log text for a closed browser connection by how far it got.
 */
#include "HalvernHost/engine/BrowserCloseText.hpp"

namespace halvern::halvern_host::engine {

BrowserCloseText browserCloseText(bool connected, bool started, bool probe) {
  const std::string subject = probe ? "same-device check" : "connection";
  if (connected && started) {
    return {subject + " closed", false};
  }
  if (connected) {
    return {subject + " closed before a session started", false};
  }
  // Reached whenever `connected` is false, whatever `started` says.
  return {subject + " closed before connecting: ICE or DTLS did not complete", !probe};
}

}  // namespace halvern::halvern_host::engine
