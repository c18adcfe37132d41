// Clipboard text end to end: one side's outbox, the control codec and the
// stream framing in both directions, the other side's inbox.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "viewer-protocol/ClipboardInbox.hpp"
#include "viewer-protocol/ClipboardLimits.hpp"
#include "viewer-protocol/ClipboardOutbox.hpp"
#include "viewer-protocol/ControlCodec.hpp"
#include "viewer-protocol/FrameAccumulator.hpp"
#include "viewer-protocol/StreamFraming.hpp"
#include "viewer-protocol/tests/ClipboardTestSupport.hpp"

namespace halvern::viewer_protocol {
namespace {

using testing_support::repeat;
constexpr std::size_t kMax = testing_support::kClipboardMax;

// Messages through encode, one byte stream and the accumulator, then decode.
std::vector<ControlMessage> carry(const std::vector<ControlMessage>& messages) {
  base::Bytes stream;
  for (const auto& m : messages) {
    auto frame = ControlCodec::encode(m);
    EXPECT_TRUE(frame) << (frame ? "" : frame.error().describe());
    if (frame) stream.insert(stream.end(), frame->begin(), frame->end());
  }
  FrameAccumulator accumulator;
  accumulator.append(stream);
  std::vector<ControlMessage> out;
  for (;;) {
    auto body = accumulator.next();
    EXPECT_TRUE(body);
    if (!body || !*body) break;
    auto decoded = ControlCodec::decode(**body);
    EXPECT_TRUE(decoded) << (decoded ? "" : decoded.error().describe());
    if (decoded) out.push_back(std::move(*decoded));
  }
  EXPECT_EQ(accumulator.buffered(), 0u);
  return out;
}

TEST(ClipboardTransferTest, TextArrivesWholeThroughTheCodec) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t chunks;
  };
  std::mt19937 rng(77);
  std::string mixed;
  const char* const scalars[] = {"a", "/", "\\", "\"", "\n", "\x01", "\xC3\xA9", "\xE2\x80\xA8", "\xF0\x9F\x98\x80"};
  while (mixed.size() < kMax - 4) mixed += scalars[rng() % std::size(scalars)];
  const Case cases[] = {
      {"short", "hello, clipboard", 1},
      {"200000 ASCII bytes", std::string(200'000, 'x'), 2},
      {"limit in 4-byte scalars", repeat("\xF0\x9F\x98\x80", kMax / 4), 8},
      // Escaping grows every frame: "/" doubles, a control byte becomes six.
      {"limit of solidus", std::string(kMax, '/'), 8},
      {"limit of control bytes", std::string(kMax, '\x1f'), 8},
      {"mixed scalars near the limit", mixed, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClipboardOutbox outbox;
    ClipboardInbox inbox(true);
    auto offer = outbox.offer(c.text);
    ASSERT_TRUE(offer);

    // Offer one way, request back, chunks one way again.
    auto carriedOffer = carry({*offer});
    ASSERT_EQ(carriedOffer.size(), 1u);
    auto asked = inbox.receive(carriedOffer[0]);
    const auto* request = asked.get<ClipboardInbox::Outcome::request>();
    ASSERT_TRUE(request);
    auto carriedRequest = carry({request->message});
    ASSERT_EQ(carriedRequest.size(), 1u);
    const auto* number = carriedRequest[0].get<ControlMessage::clipboardRequest>();
    ASSERT_TRUE(number);

    auto chunks = carry(outbox.answer(number->seq));
    if (c.chunks != 0) {
      EXPECT_EQ(chunks.size(), c.chunks);
    }
    ASSERT_GE(chunks.size(), 1u);
    // Delivered in a shuffled order; the last one completes the text.
    std::shuffle(chunks.begin(), chunks.end(), rng);
    for (std::size_t i = 0; i + 1 < chunks.size(); ++i) EXPECT_EQ(inbox.receive(chunks[i]), ClipboardInbox::Outcome{});
    EXPECT_EQ(inbox.receive(chunks.back()), ClipboardInbox::Outcome{ClipboardInbox::Outcome::text{c.text}});
    EXPECT_EQ(inbox.dropped(), 0);
  }
}

TEST(ClipboardTransferTest, EveryChunkFrameFitsTheStreamLimit) {
  // The worst escaping of a full chunk: every byte a control byte (\u00XX).
  ClipboardOutbox outbox;
  ASSERT_TRUE(outbox.offer(std::string(kMax, '\x01')));
  for (const auto& message : outbox.answer(1)) {
    auto body = ControlCodec::encodeBody(message);
    ASSERT_TRUE(body);
    EXPECT_LE(static_cast<int64_t>(body->size()), StreamFraming::maxFrameSize);
  }
}

}  // namespace
}  // namespace halvern::viewer_protocol
