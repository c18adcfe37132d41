/*
 * Checks the JSON form of the session end reason, which is a bare string. Reading is lenient about
 * texts and strict about types: an unknown string becomes the error reason, while a number, null,
 * object or array fails. A second test walks the whole enum and ties each value to its text in
 * both directions.
 */
#include <gtest/gtest.h>

#include "viewer-protocol/SessionEndReason.hpp"
#include "viewer-protocol/tests/JsonTestSupport.hpp"

namespace halvern::viewer_protocol {
namespace {

using testing_support::parsed;
using testing_support::written;

TEST(SessionEndReasonTest, ReadingFallsBackToErrorForUnknownTexts) {
  struct Case {
    const char* json;
    std::optional<SessionEndReason> reason;  // nothing: the read fails
  };
  const Case cases[] = {
      {R"("user")", SessionEndReason::user},
      {R"("lockNotConfirmed")", SessionEndReason::lockNotConfirmed},
      {R"("error")", SessionEndReason::error},
      {R"("teleported")", SessionEndReason::error},
      {R"("")", SessionEndReason::error},
      {R"("User")", SessionEndReason::error},
      {R"("TimeLimit")", SessionEndReason::error},
      {"0", std::nullopt},
      {"null", std::nullopt},
      {R"({"user":{}})", std::nullopt},
      {R"(["user"])", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = base::JsonDecode<SessionEndReason>::decode(parsed(c.json), "reason");
    // Once both sides agree on having a value, the check below can dereference the expected reason
    // as well as the read one.
    ASSERT_EQ(r.has_value(), c.reason.has_value());
    if (r) {
      EXPECT_EQ(*r, *c.reason);
    }
  }
  // The strict lookup has no fallback.
  EXPECT_EQ(fromWireText<SessionEndReason>("teleported"), std::nullopt);
}

TEST(SessionEndReasonTest, WireTextsInOrder) {
  const char* const texts[] = {
      "user",        "hostPausedLocally", "revoked",   "policyDenied", "versionMismatch", "error",
      "notApproved", "sameDevice",        "timeLimit", "lockedByUser", "lockNotConfirmed"};
  // The loop indexes both lists together, so their sizes must match first. A new reason needs its
  // text here at the same position as in allCases.
  ASSERT_EQ(allCases<SessionEndReason>.size(), std::size(texts));
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    const SessionEndReason reason = allCases<SessionEndReason>[i];
    EXPECT_EQ(toString(reason), texts[i]);
    EXPECT_EQ(written(toJson(reason)), "\"" + std::string(texts[i]) + "\"");
    EXPECT_EQ(base::JsonDecode<SessionEndReason>::decode(toJson(reason), "reason"), reason);
  }
}

}  // namespace
}  // namespace halvern::viewer_protocol
