/*
 * Sends records through loggers into a capturing sink and compares what it stored, then checks the
 * line the stderr sink prints and the swapping of the default sink. Loggers of different
 * categories share one sink, which keeps the records in the order written and can hand back the
 * messages of one category.
 */
#include "base/Logger.hpp"

#include <gtest/gtest.h>

namespace halvern::base {
namespace {

TEST(LoggerTest, WritesCategoryLevelAndFormattedMessage) {
  auto sink = std::make_shared<CapturingLogSink>();
  Logger engine("engine", sink);
  Logger power("power", sink);
  engine.info("session started: display {}", 2);
  power.error("assertion failed: {}", "denied");

  const auto records = sink->records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], (LogRecord{LogLevel::info, "engine", "session started: display 2"}));
  EXPECT_EQ(records[1], (LogRecord{LogLevel::error, "power", "assertion failed: denied"}));
  EXPECT_EQ(sink->messages("power"), std::vector<std::string>{"assertion failed: denied"});
}

TEST(LoggerTest, PrivateArgumentsNeverAppearInTheClear) {
  auto sink = std::make_shared<CapturingLogSink>();
  Logger access("access", sink);
  // privately() hides the whole argument, while the plain 42 in the same message is still printed.
  const std::string person = "alice@example.com";
  access.notice("guest admitted: {} ({})", privately(person), 42);
  ASSERT_EQ(sink->messages().size(), 1u);
  EXPECT_EQ(sink->messages()[0], "guest admitted: <private> (42)");
}

TEST(LoggerTest, StderrSinkNamesSubsystemAndCategory) {
  StderrLogSink sink;
  testing::internal::CaptureStderr();
  sink.write(LogRecord{LogLevel::notice, "agent", "agent started"});
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "com.brellwick.halvern.host [agent] notice: agent started\n");
}

TEST(LoggerTest, DefaultSinkCanBeReplacedAndRestored) {
  auto sink = std::make_shared<CapturingLogSink>();
  setDefaultLogSink(sink);
  Logger("control").info("client connected");
  EXPECT_EQ(sink->messages("control"), std::vector<std::string>{"client connected"});
  // The default sink outlives a single test, so without this call later tests in the process would
  // log into this one.
  setDefaultLogSink(nullptr);
  EXPECT_NE(defaultLogSink(), sink);
}

}  // namespace
}  // namespace halvern::base
