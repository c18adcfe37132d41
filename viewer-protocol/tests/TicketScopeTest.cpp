/*
 * Checks how a ticket's optional scope claim, together with four facts about the ticket, becomes a
 * scope or a specific failure. A missing claim means the session scope, and the only accepted
 * claim text is "preview". A preview ticket needs a key id and may have no role, max session or
 * probe. The second test covers the scope's texts and which scope admits which.
 */
#include <gtest/gtest.h>

#include "viewer-protocol/TicketScope.hpp"

namespace halvern::viewer_protocol {
namespace {

using Failure = TicketScope::Failure;

TEST(TicketScopeTest, ReadChecksInOrder) {
  struct Case {
    const char* name;
    std::optional<std::string_view> claim;
    bool keyID, role, maxSession, probe;
    std::expected<TicketScope, Failure> result;
  };
  // The four flags are key id, role, max session and probe, in that order. Rows with several
  // faults fix the precedence: a missing key id is reported before the other three, and both role
  // and max session before probe.
  const Case cases[] = {
      // Without a claim nothing else is looked at.
      {"no claim, every fact", std::nullopt, true, true, true, true, TicketScope(TicketScope::session)},
      {"no claim, no fact", std::nullopt, false, false, false, false, TicketScope(TicketScope::session)},
      {"session spelled out", "session", true, false, false, false, std::unexpected(Failure::unknownValue)},
      {"capital P", "Preview", true, false, false, false, std::unexpected(Failure::unknownValue)},
      {"padded", "preview ", true, false, false, false, std::unexpected(Failure::unknownValue)},
      {"empty claim", "", true, false, false, false, std::unexpected(Failure::unknownValue)},
      {"no key id", "preview", false, true, true, true, std::unexpected(Failure::needsKeyID)},
      // Role is checked before probe.
      {"role and probe", "preview", true, true, false, true, std::unexpected(Failure::withRole)},
      {"max session and probe", "preview", true, false, true, true, std::unexpected(Failure::withMaxSession)},
      {"probe", "preview", true, false, false, true, std::unexpected(Failure::withProbe)},
      {"preview", "preview", true, false, false, false, TicketScope(TicketScope::preview)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TicketScope::read(c.claim, c.keyID, c.role, c.maxSession, c.probe), c.result);
  }
}

TEST(TicketScopeTest, FieldRawValueAndAdmits) {
  const TicketScope session = TicketScope::session, preview = TicketScope::preview;
  // The session scope has no field value although its raw value is "session"; that matches
  // reading, where the spelled-out word is refused.
  EXPECT_EQ(session.field(), std::nullopt);
  EXPECT_EQ(preview.field(), "preview");
  EXPECT_EQ(session.rawValue(), "session");
  EXPECT_EQ(preview.rawValue(), "preview");
  EXPECT_TRUE(session.admits(TicketScope::session));
  EXPECT_TRUE(preview.admits(TicketScope::preview));
  EXPECT_FALSE(session.admits(TicketScope::preview));
  EXPECT_FALSE(preview.admits(TicketScope::session));
}

}  // namespace
}  // namespace halvern::viewer_protocol
