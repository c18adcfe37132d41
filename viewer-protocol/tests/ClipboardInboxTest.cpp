/*
 * Feeds scripted control messages to a clipboard inbox and checks its answer to each one. An
 * acceptable offer becomes the newest and leads to a request; chunks bearing its number are then
 * gathered by index until the set is complete and its bytes match the offer, which yields the
 * text. Each table case runs on a fresh inbox, and its steps build on one another, so their order
 * matters. Refused chunks add to the dropped counter, whereas ignored offers and transfers cut off
 * by a newer offer do not.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "viewer-protocol/ClipboardInbox.hpp"
#include "viewer-protocol/ClipboardLimits.hpp"

namespace halvern::viewer_protocol {
namespace {

using Outcome = ClipboardInbox::Outcome;

// Both numbers are optional because an offer may arrive without them, and the inbox has to ignore
// such an offer.
ControlMessage offer(std::optional<uint64_t> seq, std::optional<int64_t> bytes,
                     std::vector<std::string> types = {"text/plain"}) {
  return ControlMessage::clipboardOffer{std::move(types), seq, bytes};
}
// The index and count are signed, so the tables can also send negative values.
ControlMessage chunk(uint64_t seq, int64_t index, int64_t count, std::string text) {
  return ControlMessage::clipboardText{ClipboardChunk{seq, index, count, std::move(text)}};
}
// An empty outcome means the caller has nothing to send and nothing to paste. Ignored offers,
// refused chunks and chunks that leave the set incomplete all give it, so only the dropped counter
// tells them apart.
Outcome none() { return {}; }
Outcome requestFor(uint64_t seq) { return {Outcome::request{ControlMessage::clipboardRequest{seq}}}; }
Outcome textOf(std::string text) { return {Outcome::text{std::move(text)}}; }

struct Step {
  ControlMessage message;
  Outcome expected;
};
// dropped and newestOffer are the state expected after the last step. The defaults suit a script
// in which no offer is accepted; a case that accepts one has to state its number, and 0 is a
// number distinct from none.
struct Case {
  const char* name;
  std::vector<Step> steps;
  int64_t dropped = 0;
  std::optional<uint64_t> newestOffer = std::nullopt;
};

// Replays each case and compares the outcome after every step, then the counters once at the end.
// A mismatch doesn't stop the script, so later steps may fail as a consequence of the first one.
void run(const std::vector<Case>& cases, bool autoRequest) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClipboardInbox inbox(autoRequest);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i) + ": " + c.steps[i].message.describe());
      EXPECT_EQ(inbox.receive(c.steps[i].message), c.steps[i].expected);
    }
    EXPECT_EQ(inbox.dropped(), c.dropped);
    EXPECT_EQ(inbox.newestOffer(), c.newestOffer);
  }
}

TEST(ClipboardInboxTest, Offers) {
  // As a signed value this would be negative and look older than 5, so accepting it after 5 shows
  // that the comparison is unsigned.
  const uint64_t big = uint64_t{1} << 63;
  // The type must match text/plain exactly: a variant with a charset parameter doesn't count. In
  // the refused-offer case, number 6 comes with zero bytes, so 5 remains the newest.
  run(
      {
          {"accepted offer is requested at once", {{offer(1, 5), requestFor(1)}}, 0, 1},
          {"missing number ignored", {{offer(std::nullopt, 5), none()}}},
          {"missing byte count ignored", {{offer(1, std::nullopt), none()}}},
          {"types without text/plain ignored", {{offer(1, 5, {"text/html", "text/plain;charset=utf-8"}), none()}}},
          {"no types ignored", {{offer(1, 5, {}), none()}}},
          {"text/plain among others accepted", {{offer(1, 5, {"image/png", "text/plain"}), requestFor(1)}}, 0, 1},
          // Byte count within 1 … 1048576.
          {"zero bytes ignored", {{offer(1, 0), none()}}},
          {"negative bytes ignored", {{offer(1, -1), none()}}},
          {"limit accepted", {{offer(1, ClipboardLimits::maxTextBytes), requestFor(1)}}, 0, 1},
          {"one over the limit ignored", {{offer(1, ClipboardLimits::maxTextBytes + 1), none()}}},
          // Only strictly newer numbers, compared unsigned.
          {"first offer may carry 0", {{offer(0, 3), requestFor(0)}}, 0, 0},
          {"same number ignored", {{offer(5, 3), requestFor(5)}, {offer(5, 3), none()}}, 0, 5},
          {"smaller number ignored", {{offer(5, 3), requestFor(5)}, {offer(4, 9), none()}}, 0, 5},
          {"greater number accepted", {{offer(5, 3), requestFor(5)}, {offer(6, 9), requestFor(6)}}, 0, 6},
          {"above 2^63 is newer", {{offer(5, 3), requestFor(5)}, {offer(big, 3), requestFor(big)}}, 0, big},
          {"refused offer changes nothing", {{offer(5, 3), requestFor(5)}, {offer(6, 0), none()}}, 0, 5},
          {"other messages ignored",
           {{ControlMessage::pause{}, none()}, {ControlMessage::clipboardRequest{1}, none()}}},
      },
      true);
}

TEST(ClipboardInboxTest, WithoutAutoRequestTheRequestIsAskedFor) {
  ClipboardInbox inbox(false);
  EXPECT_FALSE(inbox.autoRequest());
  // Before any offer has been accepted there is no number to ask for.
  EXPECT_EQ(inbox.request(), std::nullopt);
  // The offer is accepted here too, but silently: its number and size are kept for request() and
  // for checking the chunks.
  EXPECT_EQ(inbox.receive(offer(9, 4)), none());
  EXPECT_EQ(inbox.request(), ControlMessage(ControlMessage::clipboardRequest{9}));
  EXPECT_EQ(inbox.expectedBytes(), 4);
  EXPECT_EQ(inbox.receive(chunk(9, 0, 1, "abcd")), textOf("abcd"));
}

TEST(ClipboardInboxTest, Chunks) {
  // Trace of the abandoned transfer: 4 bytes are offered, "abc" brings 3, and "de" would make 5,
  // so the slots are cleared and one drop is counted. "d" and "abc" then fill a new set of exactly
  // 4 bytes. In the newer-offer case the single drop is the late chunk numbered 1, which arrives
  // after offer 2 has taken over. A chunk with a differing count is refused without harming the
  // set, so the right one can still complete it.
  run(
      {
          {"in order",
           {{offer(1, 6), requestFor(1)}, {chunk(1, 0, 2, "abc"), none()}, {chunk(1, 1, 2, "def"), textOf("abcdef")}},
           0,
           1},
          {"out of order joined in index order",
           {{offer(1, 9), requestFor(1)},
            {chunk(1, 2, 3, "ghi"), none()},
            {chunk(1, 0, 3, "abc"), none()},
            {chunk(1, 1, 3, "def"), textOf("abcdefghi")}},
           0,
           1},
          {"duplicate chunk refused and counted",
           {{offer(1, 4), requestFor(1)},
            {chunk(1, 0, 2, "ab"), none()},
            {chunk(1, 0, 2, "ab"), none()},
            {chunk(1, 1, 2, "cd"), textOf("abcd")}},
           1,
           1},
          {"count differing from the first chunk's refused",
           {{offer(1, 4), requestFor(1)},
            {chunk(1, 0, 2, "ab"), none()},
            {chunk(1, 1, 3, "cd"), none()},
            {chunk(1, 1, 2, "cd"), textOf("abcd")}},
           1,
           1},
          {"no offer accepted", {{chunk(0, 0, 1, "x"), none()}}, 1},
          {"other number refused",
           {{offer(2, 1), requestFor(2)}, {chunk(1, 0, 1, "x"), none()}, {chunk(3, 0, 1, "x"), none()}},
           2,
           2},
          // count within 1 … 9 and index below count.
          {"count 0", {{offer(1, 1), requestFor(1)}, {chunk(1, 0, 0, "x"), none()}}, 1, 1},
          {"count 10 refused although the size allows it",
           {{offer(1, 10), requestFor(1)}, {chunk(1, 0, 10, "x"), none()}},
           1,
           1},
          {"count 9 accepted", {{offer(1, 1), requestFor(1)}, {chunk(1, 8, 9, "x"), none()}}, 0, 1},
          {"index equal to count", {{offer(1, 1), requestFor(1)}, {chunk(1, 2, 2, "x"), none()}}, 1, 1},
          {"negative index", {{offer(1, 1), requestFor(1)}, {chunk(1, -1, 2, "x"), none()}}, 1, 1},
          {"negative count", {{offer(1, 1), requestFor(1)}, {chunk(1, 0, -1, "x"), none()}}, 1, 1},
          // A chunk that takes the total above the offer abandons the transfer.
          {"too many bytes abandons",
           {{offer(1, 4), requestFor(1)},
            {chunk(1, 0, 2, "abc"), none()},
            {chunk(1, 1, 2, "de"), none()},
            // The slots are gone: a fresh set may start over.
            {chunk(1, 1, 2, "d"), none()},
            {chunk(1, 0, 2, "abc"), textOf("abcd")}},
           1,
           1},
          {"single chunk too long", {{offer(1, 2), requestFor(1)}, {chunk(1, 0, 1, "abc"), none()}}, 1, 1},
          // All chunks present but short of the offer: nothing delivered, not counted.
          {"all chunks but fewer bytes",
           {{offer(1, 10), requestFor(1)}, {chunk(1, 0, 2, "abc"), none()}, {chunk(1, 1, 2, "def"), none()}},
           0,
           1},
          {"empty chunks count as filled",
           {{offer(1, 2), requestFor(1)},
            {chunk(1, 1, 2, ""), none()},
            {chunk(1, 0, 2, "\xC3\xA9"), textOf("\xC3\xA9")}},
           0,
           1},
          // A newer offer discards the partial transfer without counting it.
          {"newer offer abandons the transfer",
           {{offer(1, 6), requestFor(1)},
            {chunk(1, 0, 2, "abc"), none()},
            {offer(2, 3), requestFor(2)},
            {chunk(1, 1, 2, "def"), none()},
            {chunk(2, 0, 1, "xyz"), textOf("xyz")}},
           1,
           2},
          {"after delivery the same number is not offered again",
           {{offer(4, 1), requestFor(4)},
            {chunk(4, 0, 1, "a"), textOf("a")},
            {offer(4, 1), none()},
            {offer(5, 1), requestFor(5)}},
           0,
           5},
      },
      true);
}

TEST(ClipboardInboxTest, StateBetweenChunks) {
  ClipboardInbox inbox(true);
  ASSERT_EQ(inbox.receive(offer(3, 5)), requestFor(3));
  // The first chunk to arrive sets the number of slots, even when it isn't index 0; here slot 0
  // stays empty while slot 1 holds "de".
  EXPECT_EQ(inbox.receive(chunk(3, 1, 2, "de")), none());
  EXPECT_EQ(inbox.parts(), (std::vector<std::optional<std::string>>{std::nullopt, "de"}));
  EXPECT_EQ(inbox.receivedBytes(), 2);
  EXPECT_EQ(inbox.receive(chunk(3, 0, 2, "ab")), none());  // 4 of 5 bytes
  // Both slots were filled, yet 2 + 2 bytes fall short of 5, so the set is thrown away. The offer
  // itself stays in force with its expected size, and a complete set may still follow.
  EXPECT_TRUE(inbox.parts().empty());
  EXPECT_EQ(inbox.receivedBytes(), 0);
  EXPECT_EQ(inbox.expectedBytes(), 5);
  EXPECT_EQ(inbox.dropped(), 0);
}

}  // namespace
}  // namespace halvern::viewer_protocol
