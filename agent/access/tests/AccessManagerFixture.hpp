#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/access/AccessManager.hpp"
#include "agent/access/tests/RecordingAccessLink.hpp"

namespace halvern::agent::access::testing {

using host_control::AccessAnswer;
using host_control::AccessLogEntry;
using host_control::AccessState;
using host_control::PendingAccess;
using host_control::ViewerKind;

// A manager over a memory-only log and a recording link, on a clock that
// only moves when the test says so.
class AccessManagerFixture : public ::testing::Test {
 public:
  static constexpr Date kStart = 1'750'000'000;

  AccessManagerFixture() { make(true); }

  // A fresh manager over a fresh memory-only log.
  void remake(bool requestsAllowed = true) {
    // The manager was given a reference to the log, so it goes before the log is replaced. The
    // link and the recorded callbacks are kept, so earlier entries remain in them.
    manager.reset();
    fence.close();
    log = std::make_unique<AccessLogStore>(std::nullopt, now);
    make(requestsAllowed);
  }

  void make(bool requestsAllowed) {
    // The clock reads the member `now` on each call, so assigning to it moves the manager's time
    // at once. The fixed id makes generated record ids predictable.
    manager = std::make_unique<AccessManager>(
        link, *log, requestsAllowed, AccessManager::Timing{}, [this] { return now; },
        [] { return std::string("0F4E8A7C-1B2D-4E5F-8A9B-0C1D2E3F4A5B"); });
    manager->setOnChange([this](const AccessState& s) { published.push_back(s); });
    manager->setOnEndGuestSession([this] { ++endGuestCalls; });
    manager->setOnOwnAnswer(
        [this](const std::string& id, std::optional<AccessAnswer> a) { ownAnswers.emplace_back(id, a); });
    manager->setInputFence(&fence);
  }

  [[nodiscard]] AccessRequest request(const std::string& rid) const {
    AccessRequest r;
    r.rid = rid;
    r.email = rid + "@example.org";
    r.emailVerified = true;
    r.device = "Laptop of " + rid;
    r.kind = SessionKind::app;
    r.expiresMicros = microsOfDate(now + 300);
    r.account = "acct-" + rid;
    return r;
  }

  // Shows the request and allows it; the calls it caused are cleared.
  void approve(const std::string& rid, AccessAnswer answer = AccessAnswer::allowControl) {
    manager->present(request(rid), true, false);
    // A failed ASSERT here leaves only this helper; the calling test goes on.
    ASSERT_TRUE(manager->answer(rid, answer));
    link.take();
    published.clear();
  }

  // Approves and starts the first guest session.
  void startGuest(const std::string& rid) {
    // Uses the default answer, allowControl, to match the control permission of the session
    // started next.
    approve(rid);
    ASSERT_TRUE(manager->viewerStarted(SessionRole::guest(rid, TicketPermission::control)));
    link.take();
    published.clear();
  }

  [[nodiscard]] std::optional<AccessLogEntry> newestEntry() const {
    auto all = log->allEntries();
    if (all.empty()) return std::nullopt;
    return all.back();
  }

  Date now = kStart;
  RecordingAccessLink link;
  std::unique_ptr<AccessLogStore> log = std::make_unique<AccessLogStore>(std::nullopt, kStart);
  GuestInputFence fence;
  // Declared after link, log and fence, which it is given, so it is destroyed before them.
  std::unique_ptr<AccessManager> manager;
  std::vector<AccessState> published;
  int endGuestCalls = 0;
  std::vector<std::pair<std::string, std::optional<AccessAnswer>>> ownAnswers;
};

}  // namespace halvern::agent::access::testing
