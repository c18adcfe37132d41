/*
 * Checks that a device proof survives JSON in both directions with its three required keys. Only
 * types and the range of iat are judged: the key and signature are carried as plain text, so
 * passing here says nothing about whether a proof is valid. Decoding rows go through
 * expectDecoding, where a refused row also names the key at fault.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "viewer-protocol/DeviceProof.hpp"
#include "viewer-protocol/tests/RecordJsonCases.hpp"

namespace halvern::viewer_protocol {
namespace {

using namespace testing_support;

// An 87-character key and an 86-character signature of the shapes a browser sends.
const std::string kKey = "BA" + std::string(85, 'k');
// The tail puts in the two characters that base64url uses in place of + and /, and neither needs
// escaping in JSON.
const std::string kSig = std::string(84, 's') + "-_";

TEST(DeviceProofTest, Decoding) {
  // What counts for iat is its value and not its spelling: 1.0e3 is the whole number 1000 and
  // passes, while 1.5 is refused. 9223372036854775808 is one above the signed maximum and must
  // fail rather than wrap to a negative time.
  const DecodeCase<DeviceProof> cases[] = {
      {"typical", R"({"iat":1766390400,"key":")" + kKey + R"(","sig":")" + kSig + R"("})",
       DeviceProof{kKey, 1766390400, kSig}},
      {"unknown key ignored", R"({"x":1,"key":"k","iat":0,"sig":"s"})", DeviceProof{"k", 0, "s"}},
      // iat: any whole number that fits a signed 64-bit integer.
      {"iat negative", R"({"key":"k","iat":-5,"sig":"s"})", DeviceProof{"k", -5, "s"}},
      {"iat int64 max", R"({"key":"k","iat":9223372036854775807,"sig":"s"})", DeviceProof{"k", INT64_MAX, "s"}},
      {"iat int64 min", R"({"key":"k","iat":-9223372036854775808,"sig":"s"})", DeviceProof{"k", INT64_MIN, "s"}},
      {"iat whole float", R"({"key":"k","iat":1.0e3,"sig":"s"})", DeviceProof{"k", 1000, "s"}},
      {"iat above int64", R"({"key":"k","iat":9223372036854775808,"sig":"s"})", std::nullopt, "iat"},
      {"iat fraction", R"({"key":"k","iat":1.5,"sig":"s"})", std::nullopt, "iat"},
      {"iat as text", R"({"key":"k","iat":"1","sig":"s"})", std::nullopt, "iat"},
      // Texts are carried unchecked: padding and odd lengths pass here.
      {"padded key passes", R"({"key":"AAA=","iat":1,"sig":"!!"})", DeviceProof{"AAA=", 1, "!!"}},
      {"missing key", R"({"iat":1,"sig":"s"})", std::nullopt, "key"},
      {"missing iat", R"({"key":"k","sig":"s"})", std::nullopt, "iat"},
      {"missing sig", R"({"key":"k","iat":1})", std::nullopt, "sig"},
      {"null sig", R"({"key":"k","iat":1,"sig":null})", std::nullopt, "sig"},
      {"key as a number", R"({"key":4,"iat":1,"sig":"s"})", std::nullopt, "key"},
  };
  expectDecoding<DeviceProof>(cases);
}

TEST(DeviceProofTest, EncodingSortedWithAllThreeKeys) {
  const DeviceProof p{kKey, 1766390400, kSig};
  // Each raw string ends at its first )" so the quote before that bracket belongs to the JSON and
  // opens the spliced text.
  EXPECT_EQ(written(p.toJson()), R"({"iat":1766390400,"key":")" + kKey + R"(","sig":")" + kSig + R"("})");
  EXPECT_EQ(written(DeviceProof{"a", INT64_MIN, "b"}.toJson()), R"({"iat":-9223372036854775808,"key":"a","sig":"b"})");
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_NE(p, (DeviceProof{kKey, 1766390401, kSig}));
}

}  // namespace
}  // namespace halvern::viewer_protocol
