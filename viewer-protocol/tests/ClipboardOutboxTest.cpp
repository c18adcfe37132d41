/*
 * Checks the sending side of a clipboard transfer: the outbox numbers each text it is given,
 * announces its size, and turns a request for the newest number into chunk messages. A refused
 * text still takes a number and replaces the earlier one, so stale text can't be handed out. The
 * second half tests the splitting function directly, with sizes chosen around the chunk limit.
 * Chunks may be shorter than the limit because a cut never falls inside a UTF-8 scalar.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "viewer-protocol/ClipboardLimits.hpp"
#include "viewer-protocol/ClipboardOutbox.hpp"
#include "viewer-protocol/detail/ClipboardSplit.hpp"
#include "viewer-protocol/tests/ClipboardTestSupport.hpp"

namespace halvern::viewer_protocol {
namespace {

using testing_support::repeat;
constexpr std::size_t kMax = testing_support::kClipboardMax;
constexpr std::size_t kChunk = testing_support::kClipboardChunk;

// The size in an offer counts UTF-8 bytes, not characters.
ControlMessage offerOf(uint64_t seq, int64_t bytes) {
  return ControlMessage::clipboardOffer{{"text/plain"}, seq, bytes};
}

TEST(ClipboardOutboxTest, OfferRefusesEmptyOversizedAndNonUtf8ButUsesUpTheNumber) {
  struct Case {
    const char* name;
    std::string text;
    bool offered;
  };
  const Case cases[] = {
      {"empty", "", false},
      {"one byte", "x", true},
      {"exactly the limit", std::string(kMax, 'a'), true},
      {"one byte over", std::string(kMax + 1, 'a'), false},
      {"limit in 4-byte scalars", repeat("\xF0\x9F\x98\x80", kMax / 4), true},
      {"cut sequence", "ab\xE2\x82", false},
      {"surrogate", "\xED\xA0\x80", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClipboardOutbox box;
    // Takes number 1 and leaves a text that can be answered, so each case below gets number 2 and
    // shows what happens to the earlier text.
    ASSERT_TRUE(box.offer("earlier"));
    ASSERT_EQ(box.answer(1).size(), 1u);
    auto offer = box.offer(c.text);
    // Holds for refused texts as well: the number advances before the outcome is known to the
    // caller.
    EXPECT_EQ(box.seq(), 2u);
    if (c.offered) {
      ASSERT_TRUE(offer);
      EXPECT_EQ(*offer, offerOf(2, static_cast<int64_t>(c.text.size())));
      EXPECT_EQ(box.text(), c.text);
    } else {
      EXPECT_FALSE(offer);
      EXPECT_EQ(box.text(), std::nullopt);
      // The earlier offer can no longer be answered, nor this one.
      EXPECT_TRUE(box.answer(1).empty());
      EXPECT_TRUE(box.answer(2).empty());
    }
  }
}

TEST(ClipboardOutboxTest, AnswersOnlyTheNewestOfferAndRepeats) {
  ClipboardOutbox box;
  EXPECT_TRUE(box.answer(0).empty());  // nothing offered yet
  ASSERT_TRUE(box.offer("first"));
  ASSERT_TRUE(box.offer("second/"));
  // Number 1 was replaced by the second offer and number 3 hasn't been given out; both get an
  // empty answer rather than the current text.
  EXPECT_TRUE(box.answer(1).empty());
  EXPECT_TRUE(box.answer(3).empty());
  const std::vector<ControlMessage> expected{ControlMessage::clipboardText{ClipboardChunk{2, 0, 1, "second/"}}};
  EXPECT_EQ(box.answer(2), expected);
  EXPECT_EQ(box.answer(2), expected);  // the outbox does not change
  EXPECT_EQ(box.seq(), 2u);
}

TEST(ClipboardOutboxTest, ChunksOfTheNewestOfferCarryNumberIndexAndCount) {
  ClipboardOutbox box;
  // Splits into 131072 + 68928 bytes.
  const std::string text(200'000, 'q');
  ASSERT_TRUE(box.offer(text));
  const auto messages = box.answer(1);
  ASSERT_EQ(messages.size(), 2u);
  const auto* first = messages[0].get<ControlMessage::clipboardText>();
  const auto* second = messages[1].get<ControlMessage::clipboardText>();
  // get() yields null when the message is of another case, so both pointers are checked before
  // use.
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->value, (ClipboardChunk{1, 0, 2, std::string(131'072, 'q')}));
  EXPECT_EQ(second->value, (ClipboardChunk{1, 1, 2, std::string(68'928, 'q')}));
}

TEST(ClipboardChunksTest, CutsAtTheLimitNeverInsideAScalar) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::size_t> sizes;
  };
  // In the nine-chunk case, "a" plus 43690 scalars of 3 bytes makes 131071, and one more scalar
  // would pass 131072. The next seven chunks hold 43690 scalars each, 131070 bytes, which leaves
  // 15 of the 1048576. Empty text still gives one chunk, so the result is never an empty list
  // here.
  const Case cases[] = {
      {"empty gives one empty chunk", "", {0}},
      {"200000 ASCII bytes", std::string(200'000, 'a'), {131'072, 68'928}},
      {"exactly one chunk", std::string(kChunk, 'a'), {kChunk}},
      {"one byte more", std::string(kChunk + 1, 'a'), {kChunk, 1}},
      // 4-byte scalars divide the limit: full chunks but the last.
      {"4-byte scalars", repeat("\xF0\x9F\x98\x80", 70'000), {kChunk, kChunk, 280'000 - 2 * kChunk}},
      // A 3-byte scalar that would end at byte 131074 starts the second chunk.
      {"3-byte scalar across the limit", std::string(kChunk - 1, 'a') + "\xE2\x82\xAC", {kChunk - 1, 3}},
      {"3-byte scalar ending exactly at the limit", std::string(kChunk - 3, 'a') + "\xE2\x82\xAC" + "b", {kChunk, 1}},
      {"2-byte scalar across the limit", std::string(kChunk - 1, 'a') + "\xC3\xA9", {kChunk - 1, 2}},
      // The limit in 3-byte scalars after one ASCII byte: nine chunks.
      {"1 MiB giving nine chunks",
       "a" + repeat("\xE2\x82\xAC", (kMax - 1) / 3),
       {131'071, 131'070, 131'070, 131'070, 131'070, 131'070, 131'070, 131'070, 15}},
      {"1 MiB ASCII giving eight chunks", std::string(kMax, 'z'), std::vector<std::size_t>(8, kChunk)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto chunks = detail::clipboardChunks(c.text);
    std::vector<std::size_t> sizes;
    std::string joined;
    for (auto p : chunks) {
      sizes.push_back(p.size());
      joined += p;
      // Each chunk has to be valid on its own, since it travels as the text of a separate message.
      EXPECT_TRUE(base::isValidUtf8(base::asBytes(p)));
    }
    EXPECT_EQ(sizes, c.sizes);
    EXPECT_EQ(joined, c.text);
  }
}

TEST(ClipboardChunksTest, MixedScalarsKeepTheBoundsOfEveryChunk) {
  // Every chunk but the last holds more than the limit minus one scalar.
  const char* const scalars[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "/", "\n"};
  std::string text;
  // A fixed start value gives the same text on every run; the unsigned arithmetic wraps at 32 bits
  // by definition.
  uint32_t state = 12345;
  // The last scalar is added below kMax - 4 and has at most 4 bytes, so the text ends under the
  // limit.
  while (text.size() < kMax - 4) {
    state = state * 1103515245u + 12345u;
    text += scalars[(state >> 16) % std::size(scalars)];
  }
  const auto chunks = detail::clipboardChunks(text);
  // Seven chunks hold at most 917504 bytes, too few for this text. Eight chunks of at least 131069
  // cover 1048552, so the few bytes that may remain fit in a ninth.
  ASSERT_GE(chunks.size(), 8u);
  ASSERT_LE(chunks.size(), 9u);
  std::size_t total = 0;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_LE(chunks[i].size(), kChunk);
    if (i + 1 < chunks.size()) {
      // A 4-byte scalar that doesn't fit leaves at most 3 bytes of the chunk unused.
      EXPECT_GE(chunks[i].size(), kChunk - 3);
    }
    EXPECT_TRUE(base::isValidUtf8(base::asBytes(chunks[i])));
    total += chunks[i].size();
  }
  EXPECT_EQ(total, text.size());
}

}  // namespace
}  // namespace halvern::viewer_protocol
