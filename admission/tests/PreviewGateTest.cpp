/*
 * Checks the rules that decide whether a preview is served. PreviewConditions turns the current
 * state into a refusal, or none, and into a state text; PreviewGate sorts messages by the scope of
 * the ticket and tells from a hello whether it opens a preview. Nothing here keeps state between
 * calls, so each test is a table of inputs and expected answers.
 */
#include "admission/PreviewGate.hpp"

#include <gtest/gtest.h>

#include "admission/PreviewConditions.hpp"

namespace halvern::admission {
namespace {

using viewer_protocol::ControlMessage;
using viewer_protocol::Hello;
using viewer_protocol::PreviewRequest;
using viewer_protocol::TicketScope;
using Status = viewer_protocol::PreviewImage::Status;

// The values are positional. As the rows below show, they stand for asking before connecting,
// permission, in use, locked, asleep and the open count. The second must be true here, since a
// missing permission is itself an obstacle.
PreviewConditions clear(int64_t open = 0) { return PreviewConditions{false, true, false, false, false, open}; }

// Rows with several obstacles fix the order: off, noPermission, inUse, locked, displayAsleep,
// busy. The state text follows only the first two and stays "on" for the rest, so a locked screen
// refuses a preview without changing the reported state.
TEST(PreviewConditionsTest, RefusalTakesTheFirstObstacle) {
  struct Case {
    const char* name;
    PreviewConditions conditions;
    std::optional<Status> refusal;
    const char* state;
  };
  const Case cases[] = {
      {"nothing in the way", clear(), std::nullopt, "on"},
      // Four connections are served; a fifth is busy.
      {"four open", clear(4), std::nullopt, "on"},
      {"five open", clear(5), Status::busy, "on"},
      {"negative count", clear(-3), std::nullopt, "on"},
      {"ask before connecting beats everything", {true, false, true, true, true, 9}, Status::off, "off"},
      {"ask with permission", {true, true, false, false, false, 0}, Status::off, "off"},
      {"no permission before in use", {false, false, true, false, false, 0}, Status::noPermission, "noPermission"},
      {"in use before locked", {false, true, true, true, false, 0}, Status::inUse, "on"},
      {"locked before asleep", {false, true, false, true, true, 0}, Status::locked, "on"},
      {"asleep before busy", {false, true, false, false, true, 7}, Status::displayAsleep, "on"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.conditions.refusal(), c.refusal);
    EXPECT_EQ(c.conditions.stateValue(), c.state);
  }
}

TEST(PreviewGateTest, ActionByScope) {
  // The expected serve action carries this request, so the gate has to hand it on unchanged,
  // formats included.
  const PreviewRequest request{3, 320, 200, {"jpeg"}};
  struct Case {
    const char* name;
    ControlMessage message;
    TicketScope scope;
    PreviewGate::Action expected;
  };
  // The two scopes treat unexpected messages differently. On a preview ticket the other messages
  // tried are refused, while on a session ticket a preview request is merely ignored and the
  // session goes on. A session end closes a preview but is passed on for normal handling in a
  // session.
  const Case cases[] = {
      {"preview request on preview", ControlMessage::previewRequest{request}, TicketScope::preview,
       PreviewGate::Action::serve(request)},
      {"session end on preview", ControlMessage::sessionEnd{viewer_protocol::SessionEndReason::user},
       TicketScope::preview, PreviewGate::Action::close()},
      {"hello on preview", ControlMessage::hello{}, TicketScope::preview, PreviewGate::Action::refuse()},
      {"pause on preview", ControlMessage::pause{}, TicketScope::preview, PreviewGate::Action::refuse()},
      {"pairStart on preview", ControlMessage::pairStart{}, TicketScope::preview, PreviewGate::Action::refuse()},
      {"preview request on session", ControlMessage::previewRequest{request}, TicketScope::session,
       PreviewGate::Action::ignore()},
      {"session end on session", ControlMessage::sessionEnd{}, TicketScope::session, PreviewGate::Action::handle()},
      {"pause on session", ControlMessage::pause{}, TicketScope::session, PreviewGate::Action::handle()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PreviewGate::action(c.message, c.scope), c.expected);
  }
  // Requests that differ only in formats give unequal verdicts.
  PreviewRequest png = request;
  png.formats = {"png"};
  EXPECT_NE(PreviewGate::Action::serve(request), PreviewGate::Action::serve(png));
}

TEST(PreviewGateTest, OpensPreviewAndOfferMatches) {
  const std::vector<std::string> withPreview{"audio", "preview"};
  struct Case {
    const char* name;
    std::optional<std::string> ticket, resumeToken;
    std::optional<std::vector<std::string>> features;
    bool opens;
  };
  // Three things must hold together: a ticket, no resume token, and "preview" in the feature list.
  // Each failing row breaks just one of them, and an absent list counts like one without the word.
  const Case cases[] = {
      {"ticket and feature", "t", std::nullopt, withPreview, true},
      {"resuming", "t", "r", withPreview, false},
      {"no ticket", std::nullopt, std::nullopt, withPreview, false},
      {"feature missing", "t", std::nullopt, std::vector<std::string>{"audio"}, false},
      {"no feature list", "t", std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Hello hello;
    hello.ticket = c.ticket;
    hello.resumeToken = c.resumeToken;
    hello.capabilities.features = c.features;
    EXPECT_EQ(PreviewGate::opensPreview(hello), c.opens);
  }
  // The flag and the scope must agree in both directions, so a preview offer on a session ticket
  // fails just as a session offer on a preview ticket does.
  EXPECT_TRUE(PreviewGate::offerMatches(true, TicketScope::preview));
  EXPECT_TRUE(PreviewGate::offerMatches(false, TicketScope::session));
  EXPECT_FALSE(PreviewGate::offerMatches(true, TicketScope::session));
  EXPECT_FALSE(PreviewGate::offerMatches(false, TicketScope::preview));
}

}  // namespace
}  // namespace halvern::admission
