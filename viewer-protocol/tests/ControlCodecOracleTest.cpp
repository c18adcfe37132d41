// Python's json as an independent oracle for the control codec: for a few
// hundred generated messages of every case it writes the same bytes as our
// encoder, and our decoder reads back what it writes in its loosest form.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "viewer-protocol/ControlCodec.hpp"
#include "viewer-protocol/tests/ControlMessageSamples.hpp"
#include "viewer-protocol/tests/JsonTestSupport.hpp"

namespace halvern::viewer_protocol {
namespace {

std::string bodyText(const ControlMessage& message) {
  auto body = ControlCodec::encodeBody(message);
  EXPECT_TRUE(body) << body.error().describe();
  return body.value_or("");
}

class ControlCodecOracleTest : public testing::Test {
 protected:
  // Checks both directions for every message; returns how many lines
  // Python gave back for each script, so a silent Python is a failure.
  static void checkAgainstPython(const std::vector<ControlMessage>& messages, std::string_view name) {
    SCOPED_TRACE(name);
    std::vector<std::string> ours;
    for (const auto& m : messages) ours.push_back(bodyText(m));
    const auto canonical = test_support::runPythonLines(test_support::kPythonCanonical, ours);
    const auto loose = test_support::runPythonLines(test_support::kPythonLoose, ours);
    ASSERT_EQ(canonical.size(), messages.size());
    ASSERT_EQ(loose.size(), messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
      SCOPED_TRACE(messages[i].describe() + " #" + std::to_string(i));
      EXPECT_EQ(ours[i], canonical[i]);
      for (const std::string* theirs : {&canonical[i], &loose[i]}) {
        auto back = ControlCodec::decode(base::asBytes(*theirs));
        ASSERT_TRUE(back) << back.error().describe() << "\n" << *theirs;
        EXPECT_EQ(*back, messages[i]);
      }
    }
  }
};

TEST_F(ControlCodecOracleTest, GeneratedMessagesOfEveryCase) {
  testing_support::MessageGenerator generator(20261222);
  std::vector<ControlMessage> messages = testing_support::sampleMessages();
  // Every case several times, then a random mix.
  for (int round = 0; round < 6; ++round) {
    for (std::size_t c = 0; c < ControlMessage::caseNames.size(); ++c) messages.push_back(generator.message(c));
  }
  for (int i = 0; i < 150; ++i) messages.push_back(generator.message());
  checkAgainstPython(messages, "control-generated");
}

TEST_F(ControlCodecOracleTest, FloatSpellings) {
  // Spellings where writers tend to differ: whole numbers, the switch to
  // exponent form at both ends, the largest and smallest doubles.
  const double values[] = {0.0,
                           -0.0,
                           1.0,
                           10.0,
                           0.1,
                           1.0 / 3.0,
                           1e-4,
                           1e-5,
                           1.5e-7,
                           123.456,
                           1e14,
                           1e15,
                           2.5e15,
                           -9.999999999999998e15,
                           1234567890123456.8,
                           1e16,
                           1.7976931348623157e308,
                           5e-324,
                           4503599627370497.0};
  std::vector<ControlMessage> messages;
  for (double v : values) messages.push_back(ControlMessage::cursorShape{{1, {}, v, -v, v / 2}});
  // Doubles from random bit patterns cover every exponent.
  std::mt19937_64 rng(64);
  auto anyFinite = [&] {
    for (;;) {
      const uint64_t bits = rng();
      double d;
      std::memcpy(&d, &bits, sizeof d);
      if (std::isfinite(d)) return d;
    }
  };
  for (int i = 0; i < 300; ++i)
    messages.push_back(ControlMessage::cursorShape{{2, {}, anyFinite(), anyFinite(), anyFinite()}});
  checkAgainstPython(messages, "control-floats");
}

}  // namespace
}  // namespace halvern::viewer_protocol
