// PairStart, PairNonce and PairReveal share one shape: a single text member.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "viewer-protocol/PairNonce.hpp"
#include "viewer-protocol/PairReveal.hpp"
#include "viewer-protocol/PairStart.hpp"
#include "viewer-protocol/tests/JsonTestSupport.hpp"

namespace halvern::viewer_protocol {
namespace {

using namespace testing_support;

// Holds the shared checks for any record that is built from one text and offers fromJson and
// toJson. The key is a parameter because the records do not all use the same one.
template <typename Record>
void expectTextRecord(const std::string& key) {
  const std::string b64url43(43, 'A');
  // Carried unchecked: padding, 44 characters and the standard alphabet all
  // decode; the pairing machine refuses them.
  const std::string texts[] = {b64url43, b64url43 + "=", std::string(44, 'B'), "ab+/", "", "-_"};
  for (const auto& t : texts) {
    SCOPED_TRACE(t);
    // The text is pasted in unescaped, so the samples must not contain quotes or backslashes. The
    // extra member shows that unknown keys are ignored.
    auto r = Record::fromJson(parsed(R"({"other":1,")" + key + R"(":")" + t + R"("})"));
    ASSERT_TRUE(r) << r.error().describe();
    EXPECT_EQ(*r, Record{t});
  }
  EXPECT_EQ(written(Record{b64url43}.toJson()), R"({")" + key + R"(":")" + b64url43 + R"("})");
  // The writer escapes a slash as \/, while "ab+/" above shows that a bare slash is accepted on
  // reading.
  EXPECT_EQ(written(Record{"a/b"}.toJson()), R"({")" + key + R"(":"a\/b"})");

  struct Failure {
    const char* name;
    std::string json;
  };
  const Failure failures[] = {
      {"missing", R"({"x":"A"})"},
      {"null", R"({")" + key + R"(":null})"},
      {"number", R"({")" + key + R"(":43})"},
      {"list", R"({")" + key + R"(":["A"]})"},
      {"not an object", R"("A")"},
  };
  // Every row is valid JSON, so parsed succeeds and the refusal comes from the record itself.
  // Which error is returned is not checked.
  for (const auto& f : failures) {
    SCOPED_TRACE(f.name);
    EXPECT_FALSE(Record::fromJson(parsed(f.json)));
  }
}

TEST(PairStartTest, CommitCarriedUnchecked) { expectTextRecord<PairStart>("commit"); }
TEST(PairStartTest, MacNonceCarriedUnchecked) { expectTextRecord<PairNonce>("nonce"); }
TEST(PairStartTest, RevealedNonceCarriedUnchecked) { expectTextRecord<PairReveal>("nonce"); }

}  // namespace
}  // namespace halvern::viewer_protocol
