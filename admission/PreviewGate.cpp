/*
 * Keeps preview and session traffic apart by ticket scope: a preview connection may ask for stills
 * or leave, while on any other scope preview requests are dropped and the rest is handled
 * normally.
 */
#include "admission/PreviewGate.hpp"

#include "viewer-protocol/ProtocolFeature.hpp"

namespace halvern::admission {

using viewer_protocol::ControlMessage;
using viewer_protocol::TicketScope;

PreviewGate::Action PreviewGate::action(const ControlMessage& message, TicketScope scope) {
  const auto* request = message.get<ControlMessage::previewRequest>();
  if (scope == TicketScope::preview) {
    if (request) return Action::serve(request->value);
    if (message.is<ControlMessage::sessionEnd>()) return Action::close();
    return Action::refuse();
  }
  return request ? Action::ignore() : Action::handle();
}

bool PreviewGate::opensPreview(const viewer_protocol::Hello& hello) {
  // A resume token rules out a preview even when the feature is named.
  return !hello.resumeToken && hello.ticket &&
         viewer_protocol::contains(hello.capabilities.features, viewer_protocol::ProtocolFeature::preview);
}

bool PreviewGate::offerMatches(bool preview, TicketScope scope) {
  return preview == (scope == TicketScope::preview);
}

}  // namespace halvern::admission
