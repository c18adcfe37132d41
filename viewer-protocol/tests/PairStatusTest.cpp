/*
 * Pins the JSON form of PairStatus: a required state and three optional whole numbers. One table
 * gives the exact text written for a value, the other the value or failing key for a text, and the
 * helpers from RecordJsonCases run them. Which numbers belong to which state is not enforced on
 * reading.
 */
#include <gtest/gtest.h>

#include <optional>

#include "viewer-protocol/PairStatus.hpp"
#include "viewer-protocol/tests/RecordJsonCases.hpp"

namespace halvern::viewer_protocol {
namespace {

using namespace testing_support;
using S = PairState;

// Values are listed as state, triesLeft, expiresIn, retryAfter, with nullopt holding the place of
// a skipped one. Absent fields are left out of the text, and keys come out in alphabetical order.
TEST(PairStatusTest, EncodingOfTheFieldsEachStateCarries) {
  const EncodeCase<PairStatus> cases[] = {
      {"waiting", {S::waitingForCode, 3, 120}, R"({"expiresIn":120,"state":"waitingForCode","triesLeft":3})"},
      {"confirm", {S::confirmCode, std::nullopt, 59}, R"({"expiresIn":59,"state":"confirmCode"})"},
      {"mismatch", {S::mismatch, 1}, R"({"state":"mismatch","triesLeft":1})"},
      // A present zero is written.
      {"failed", {S::failed, 0}, R"({"state":"failed","triesLeft":0})"},
      {"locked", {S::locked, std::nullopt, std::nullopt, 900}, R"({"retryAfter":900,"state":"locked"})"},
      {"approved", {S::approved}, R"({"state":"approved"})"},
      {"canceled", {S::canceled}, R"({"state":"canceled"})"},
  };
  expectEncoding<PairStatus>(cases);
}

TEST(PairStatusTest, Decoding) {
  // Rows without an expected value name the key at fault instead. State texts must match exactly,
  // and 9223372036854775808 is one more than a signed 64-bit integer can hold.
  const DecodeCase<PairStatus> cases[] = {
      {"nulls are absent", R"({"state":"busy","triesLeft":null,"expiresIn":null,"retryAfter":null})",
       PairStatus{S::busy}},
      {"negative carried", R"({"state":"mismatch","triesLeft":-1})", PairStatus{S::mismatch, -1}},
      {"fields a state does not use are carried", R"({"state":"approved","retryAfter":5})",
       PairStatus{S::approved, std::nullopt, std::nullopt, 5}},
      {"cancelled with a doubled l", R"({"state":"cancelled"})", std::nullopt, "state"},
      {"state capitalised", R"({"state":"Approved"})", std::nullopt, "state"},
      {"missing state", R"({"triesLeft":1})", std::nullopt, "state"},
      {"state as a number", R"({"state":3})", std::nullopt, "state"},
      {"triesLeft fraction", R"({"state":"mismatch","triesLeft":0.5})", std::nullopt, "triesLeft"},
      {"expiresIn as bool", R"({"state":"confirmCode","expiresIn":true})", std::nullopt, "expiresIn"},
      {"retryAfter above int64", R"({"state":"locked","retryAfter":9223372036854775808})", std::nullopt, "retryAfter"},
  };
  expectDecoding<PairStatus>(cases);
}

}  // namespace
}  // namespace halvern::viewer_protocol
