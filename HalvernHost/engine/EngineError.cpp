/*
 * Translates a refusal into a close reason and a log text. Both functions treat every value except
 * notAccepting as revoked, so a new enumerator needs handling here.
 */
#include "HalvernHost/engine/EngineError.hpp"

namespace halvern::halvern_host::engine {

viewer_protocol::SessionEndReason endReason(EngineError error) {
  return error == EngineError::notAccepting ? viewer_protocol::SessionEndReason::hostPausedLocally
                                            : viewer_protocol::SessionEndReason::revoked;
}

std::string_view describe(EngineError error) {
  return error == EngineError::notAccepting ? "new sessions are not accepted" : "the viewer's access ended";
}

}  // namespace halvern::halvern_host::engine
