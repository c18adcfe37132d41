/*
 * Pins the wire form and the wording of control requests and results with tables of expected
 * values. Each request is built through a factory, then checked for the lowest protocol version
 * that may carry it, for its log text, and for its JSON in both directions. Results are checked
 * for how they are rewritten for an older client and for exact, case-sensitive spelling. The tests
 * share no state, so they can run in any order.
 */
#include "HostControl/ControlRequest.hpp"

#include <gtest/gtest.h>

#include "HostControl/ControlResult.hpp"

namespace halvern::host_control {
namespace {

using K = ControlRequest::Kind;

// The version depends on the kind alone: even kinds that normally carry a payload, such as
// unblock, are built here with plain().
TEST(ControlRequest, MinimumVersionsFollowTheProtocolsGrowth) {
  struct Case {
    K kind;
    int version;
  };
  const Case cases[] = {
      {K::signIn, 1},           {K::restartAgent, 1},        {K::setStartAtLogin, 1},
      {K::setAccessRequests, 2}, {K::rotateAccessCode, 2},   {K::unblock, 2},
      {K::indicatorShown, 3},   {K::blockGuest, 3},          {K::reportGuest, 3},
      {K::setAskBeforeConnecting, 6}, {K::setRemoteRestart, 7}, {K::reportBackground, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(rawValue(c.kind));
    EXPECT_EQ(ControlRequest::plain(c.kind).minimumVersion(), c.version);
  }
}

// Sign-in prints its bare name, with neither email nor password. Ids and accounts are cut to eight
// characters and get an ellipsis even when nothing was cut, so "abc" becomes "abc…" and
// "0123456789" becomes "01234567…".
TEST(ControlRequest, LogTextNeverShowsSecrets) {
  struct Case {
    ControlRequest request;
    std::string text;
  };
  const Case cases[] = {
      {ControlRequest::signIn("someone@example.com", "hunter2"), "signIn"},
      {ControlRequest::plain(K::rotateAccessCode), "rotateAccessCode"},
      {ControlRequest::flag(K::setKeepAwake, true), "setKeepAwake(true)"},
      {ControlRequest::flag(K::setRemoteRestart, false), "setRemoteRestart(false)"},
      {ControlRequest::selectDisplay(69733382), "selectDisplay(69733382)"},
      {ControlRequest::answerAccess("abc", AccessAnswer::deny), "answerAccess(id: abc\u2026, deny)"},
      {ControlRequest::answerAccess("0123456789", AccessAnswer::allowView), "answerAccess(id: 01234567\u2026, allowView)"},
      {ControlRequest::unblock(std::string(30, 'q')), "unblock(account: qqqqqqqq\u2026)"},
      // Eight characters, not bytes: each "é" is two bytes.
      {ControlRequest::unblock("\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"),
       "unblock(account: \u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u2026)"},
      {ControlRequest::indicatorShown({1, 2, 3}), "indicatorShown(3)"},
      {ControlRequest::indicatorShown({}), "indicatorShown(0)"},
      {ControlRequest::reportBackground(AgentBackground::requiresApproval), "reportBackground(requiresApproval)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.request.description(), c.text);
  }
}

// The expected text is canonical: keys are sorted, so "answer" precedes "id", and an unlabelled
// payload sits under "_0".
TEST(ControlRequest, EveryCaseRoundTripsThroughItsJson) {
  std::vector<std::pair<ControlRequest, std::string>> cases = {
      {ControlRequest::signIn("a@b.c", "pw"), R"({"signIn":{"email":"a@b.c","password":"pw"}})"},
      {ControlRequest::plain(K::signOut), R"({"signOut":{}})"},
      {ControlRequest::flag(K::setBrowserAccess, true), R"({"setBrowserAccess":{"_0":true}})"},
      {ControlRequest::selectDisplay(1), R"({"selectDisplay":{"_0":1}})"},
      {ControlRequest::answerAccess("r1", AccessAnswer::allowControl), R"({"answerAccess":{"answer":"allowControl","id":"r1"}})"},
      {ControlRequest::unblock("acct"), R"({"unblock":{"account":"acct"}})"},
      {ControlRequest::indicatorShown({}), R"({"indicatorShown":{"displays":[]}})"},
      {ControlRequest::indicatorShown({4, 2}), R"({"indicatorShown":{"displays":[4,2]}})"},
      {ControlRequest::reportBackground(AgentBackground::notAllowed), R"({"reportBackground":{"_0":"notAllowed"}})"},
  };
  // Every other case without payload or with a Bool.
  for (size_t i = 0; i < RawValues<K>::names.size(); ++i) {
    // The cast relies on the enumerators counting up from zero in the same order as the names
    // table.
    const auto kind = static_cast<K>(i);
    const auto payload = ControlRequest::payloadOf(kind);
    const std::string name(rawValue(kind));
    // Kinds with any other payload are skipped here, as their JSON needs the hand-written rows
    // above.
    if (payload == ControlRequest::Payload::none) cases.emplace_back(ControlRequest::plain(kind), "{\"" + name + "\":{}}");
    if (payload == ControlRequest::Payload::flag) {
      cases.emplace_back(ControlRequest::flag(kind, false), "{\"" + name + "\":{\"_0\":false}}");
    }
  }
  // Nine written rows, eight kinds without payload and nine flags. signOut and setBrowserAccess
  // are counted twice, once by hand and once by the loop. A new kind of either sort changes the
  // sum, which must then be updated here.
  EXPECT_EQ(cases.size(), 9u + 8u + 9u);
  for (const auto& [request, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(base::writeJson(request.toJson()).value(), text);
    auto back = ControlRequest::fromJson(base::parseJson(base::asBytes(text)).value());
    // Stops before the next line would dereference an empty result.
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, request);
  }
}

// Below version 3 the failure is replaced by internalError, so version 2 gets internalError while
// 3 and 9 get the original. Success and other failures pass unchanged at every version tried.
TEST(ControlResult, SpeaksMacIdentityChangedOnlyFromVersionThree) {
  struct Case {
    ControlResult result;
    int version;
    ControlResult spoken;
  };
  const auto changed = ControlResult::failed(ControlFailure::macIdentityChanged);
  const auto internal = ControlResult::failed(ControlFailure::internalError);
  const auto offline = ControlResult::failed(ControlFailure::offline);
  const Case cases[] = {
      {changed, 2, internal}, {changed, 1, internal}, {changed, 3, changed}, {changed, 9, changed},
      {ControlResult::ok(), 1, ControlResult::ok()},  {offline, 1, offline},  {offline, 9, offline},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(c.result.spoken(c.version), c.spoken);
  }
}

TEST(ControlResult, FailureTextsAreExact) {
  // Raw values match by exact case: "Offline" gives no result at all rather than some default
  // failure.
  EXPECT_FALSE(ControlResult::fromJson(base::parseJson(base::asBytes(R"({"failed":{"_0":"Offline"}})")).value()));
  EXPECT_EQ(ControlResult::fromJson(base::parseJson(base::asBytes(R"({"failed":{"_0":"offline"}})")).value()),
            ControlResult::failed(ControlFailure::offline));
  EXPECT_EQ(fromRawValue<RefuseReason>("versionMismatch"), RefuseReason::versionMismatch);
  EXPECT_EQ(fromRawValue<RefuseReason>("VersionMismatch"), std::nullopt);
}

}  // namespace
}  // namespace halvern::host_control
