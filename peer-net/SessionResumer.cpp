/*
 * Runs competing reconnect attempts and lets at most one at a time present the resume token.
 * dial() registers a handle whose callback asks mayProceed for that right; finishAttempt then
 * releases the claim and decides, in one locked step, whether this result is the one to report.
 * cancel() stands the resumer down but spares the attempt holding the claim, so that one can still
 * report a resumed session.
 */
#include "peer-net/SessionResumer.hpp"

#include "peer-net/detail/Await.hpp"

namespace halvern::peer_net {

namespace asio = boost::asio;
using viewer_protocol::SessionEndReason;

std::shared_ptr<SessionResumer> SessionResumer::make(std::shared_ptr<HalvernEndpoint> endpoint, std::string hostID,
                                                     std::optional<AddressHints> hints, viewer_protocol::Hello hello,
                                                     std::string token, std::function<void(Outcome)> onOutcome) {
  hello.resumeToken = std::move(token);
  hello.ticket.reset();
  return std::make_shared<SessionResumer>(std::move(endpoint), std::move(hostID), std::move(hints), std::move(hello),
                                          std::move(onOutcome));
}

SessionResumer::SessionResumer(std::shared_ptr<HalvernEndpoint> endpoint, std::string hostID,
                               std::optional<AddressHints> hints, viewer_protocol::Hello hello,
                               std::function<void(Outcome)> onOutcome)
    : endpoint_(std::move(endpoint)),
      hostID_(std::move(hostID)),
      hints_(std::move(hints)),
      hello_(std::move(hello)),
      onOutcome_(std::move(onOutcome)) {}

// The first caller takes the claim, and asking again with the same id still answers true. If
// attempt 1 holds it, attempt 2 gets false until finishAttempt(1) clears it without a report.
bool SessionResumer::mayProceed(int64_t attempt) {
  std::lock_guard lock(mutex_);
  if (state_.reported || state_.stoodDown) return false;
  if (state_.presenting && *state_.presenting != attempt) return false;
  state_.presenting = attempt;
  return true;
}

void SessionResumer::dial() {
  int64_t attempt = 0;
  {
    std::lock_guard lock(mutex_);
    if (state_.reported || state_.stoodDown) return;
    attempt = ++state_.nextID;
  }
  std::weak_ptr<SessionResumer> weak = weak_from_this();
  // The handle is stored in pending, so a strong pointer in its callback would form a cycle that
  // keeps the resumer alive.
  auto handle = std::make_shared<HandshakeHandle>([weak, attempt] {
    auto self = weak.lock();
    return self && self->mayProceed(attempt);
  });
  {
    // Checked again because cancel() may have run since the first check; a handle added after that
    // would miss its cancellation.
    std::lock_guard lock(mutex_);
    if (state_.reported || state_.stoodDown) return;
    state_.pending[attempt] = handle;
  }
  auto self = shared_from_this();
  detail::spawnDetached(endpoint_->context().executor, [](std::shared_ptr<SessionResumer> self, int64_t attempt,
                                                          std::shared_ptr<HandshakeHandle> handle) -> asio::awaitable<void> {
    std::optional<std::string> relay;
    std::vector<std::string> direct;
    if (self->hints_) {
      relay = self->hints_->relayURL;
      direct = self->hints_->directAddresses;
    }
    std::function<void(ApprovalEvent)> noApproval;
    auto result =
        co_await self->endpoint_->connectSession(self->hostID_, relay, direct, self->hello_, noApproval, handle);
    std::optional<Outcome> outcome;
    // Other errors leave the outcome empty: that attempt ends unreported and a later dial() may
    // still succeed.
    if (result) {
      outcome = Outcome{Outcome::Kind::resumed, result->session, result->ack, SessionEndReason::error};
    } else if (result.error().kind == NetError::Kind::rejected) {
      outcome = Outcome{Outcome::Kind::refused, nullptr, {}, result.error().reason};
    }
    self->finishAttempt(attempt, std::move(outcome));
  }(self, attempt, handle));
}

void SessionResumer::finishAttempt(int64_t attempt, std::optional<Outcome> outcome) {
  bool report = false;
  {
    std::lock_guard lock(mutex_);
    state_.pending.erase(attempt);
    const bool wasPresenting = state_.presenting == attempt;
    if (wasPresenting) state_.presenting.reset();
    if (outcome && !state_.reported) {
      if (!state_.stoodDown) {
        report = true;
      } else {
        // After standing down, only the claim holder's resumed session counts; a refusal stays
        // unreported.
        report = wasPresenting && outcome->kind == Outcome::Kind::resumed;
      }
      if (report) state_.reported = true;
    }
  }
  if (report) {
    cancel();
    onOutcome_(std::move(*outcome));
  } else if (outcome && outcome->kind == Outcome::Kind::resumed) {
    // No one receives this surplus session, so it is closed here.
    outcome->session->close(SessionEndReason::user);
  }
}

void SessionResumer::cancel() {
  std::vector<std::shared_ptr<HandshakeHandle>> handles;
  {
    std::lock_guard lock(mutex_);
    state_.stoodDown = true;
    for (const auto& [id, handle] : state_.pending) {
      if (state_.presenting != id) handles.push_back(handle);
    }
  }
  for (const auto& handle : handles) handle->cancel();
}

int64_t SessionResumer::inFlight() const {
  std::lock_guard lock(mutex_);
  return static_cast<int64_t>(state_.pending.size());
}

// True after cancel() even though the claim holder may still be running and report.
bool SessionResumer::isFinished() const {
  std::lock_guard lock(mutex_);
  return state_.reported || state_.stoodDown;
}

}  // namespace halvern::peer_net
