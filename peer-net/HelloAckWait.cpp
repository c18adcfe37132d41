/*
 * Sorts each control message into the next step for the reading side: finished, report an
 * approval, or read on. The flags and the count carry over between messages, so what is accepted
 * depends on what came before.
 */
#include "peer-net/HelloAckWait.hpp"

#include <fmt/format.h>

#include "peer-net/detail/BoundedText.hpp"

namespace halvern::peer_net {

using viewer_protocol::ControlMessage;

HelloAckWait::Step HelloAckWait::count(const std::string& last) {
  ++messages;
  // Chosen anew on each call while the count runs on: after 30 unsettling messages and an
  // approvalPending, which is not counted, 34 more pass and the next fails.
  const int64_t limit = sawApproval ? limitAfterApproval : limitBeforeApproval;
  Step step;
  if (messages > limit) {
    step.kind = Step::Kind::failed;
    step.error = NetError::unexpectedMessage(
        fmt::format("no helloAck after {} messages, last {}", messages, detail::boundedText(last)));
  }
  return step;
}

HelloAckWait::Step HelloAckWait::take(const ControlMessage& message) {
  Step step;
  if (const auto* ack = message.get<ControlMessage::helloAck>()) {
    if (refused) {
      step.kind = Step::Kind::failed;
      step.error = NetError::unexpectedMessage("helloAck after the Mac refused");
      return step;
    }
    step.kind = Step::Kind::acknowledged;
    step.ack = ack->value;
    return step;
  }
  if (const auto* result = message.get<ControlMessage::approvalResult>()) {
    if (refused) return count("approvalResult after a refusal");
    sawApproval = true;
    // A refusal does not end the wait. Reading goes on, but from here a helloAck fails and further
    // approval messages only count towards the limit.
    refused = !result->approved;
    step.kind = Step::Kind::approval;
    step.approval = ApprovalEvent::answered(result->approved);
    return step;
  }
  if (message.is<ControlMessage::approvalPending>()) {
    if (refused) return count("approvalPending after a refusal");
    sawApproval = true;
    step.kind = Step::Kind::approval;
    step.approval = ApprovalEvent::pending();
    return step;
  }
  if (const auto* end = message.get<ControlMessage::sessionEnd>()) {
    step.kind = Step::Kind::ended;
    step.reason = end->reason;
    return step;
  }
  return count(message.describe());
}

}  // namespace halvern::peer_net
