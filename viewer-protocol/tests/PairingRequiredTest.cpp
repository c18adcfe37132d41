/*
 * Pins the JSON form of PairingRequired, which carries a version, a purpose, and optionally a list
 * of methods and a retry delay. Encoding is compared as exact text, and decoding as a whole value
 * or as the key that failed. Throughout, an absent method list and an empty one are kept apart.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "viewer-protocol/PairingRequired.hpp"
#include "viewer-protocol/tests/RecordJsonCases.hpp"

namespace halvern::viewer_protocol {
namespace {

using namespace testing_support;
using M = PairingMethod;
using Methods = std::vector<PairingMethod>;

// Values are listed as v, purpose, methods, retryAfter. Keys are written in alphabetical order,
// but the methods keep the order of the list, and absent fields are left out.
TEST(PairingRequiredTest, TheThreeFormsTheMacSends) {
  const EncodeCase<PairingRequired> cases[] = {
      {"guest", {1, PairingPurpose::guest}, R"({"purpose":"guest","v":1})"},
      {"owner, at-Mac open",
       {1, PairingPurpose::owner, Methods{M::atMac, M::fromDevice}},
       R"({"methods":["atMac","fromDevice"],"purpose":"owner","v":1})"},
      {"owner, at-Mac locked",
       {1, PairingPurpose::owner, Methods{M::fromDevice}, 299},
       R"({"methods":["fromDevice"],"purpose":"owner","retryAfter":299,"v":1})"},
      // An empty list is written: it differs from an absent one.
      {"empty methods", {1, PairingPurpose::owner, Methods{}}, R"({"methods":[],"purpose":"owner","v":1})"},
  };
  expectEncoding<PairingRequired>(cases);
}

// A null list reads as absent, whereas [] reads as present and empty. One unknown method, here
// "fromdevice" with a small d, fails the message even though atMac beside it is valid; the feature
// words in a Hello are more lenient and are kept when unknown. The value 18446744073709551615 is
// 2^64 - 1, which fits an unsigned 64-bit integer but not a signed one.
TEST(PairingRequiredTest, Decoding) {
  const DecodeCase<PairingRequired> cases[] = {
      {"single fromDevice", R"({"v":1,"purpose":"owner","methods":["fromDevice"]})",
       PairingRequired{1, PairingPurpose::owner, Methods{M::fromDevice}}},
      {"methods in the Mac's order", R"({"v":1,"purpose":"owner","methods":["fromDevice","atMac"]})",
       PairingRequired{1, PairingPurpose::owner, Methods{M::fromDevice, M::atMac}}},
      {"empty methods", R"({"v":1,"purpose":"owner","methods":[]})",
       PairingRequired{1, PairingPurpose::owner, Methods{}}},
      {"null methods and retryAfter", R"({"v":1,"purpose":"guest","methods":null,"retryAfter":null})",
       PairingRequired{1, PairingPurpose::guest}},
      // Another version decodes; refusing it is the viewer's decision.
      {"version 2 carried", R"({"v":2,"purpose":"guest"})", PairingRequired{2, PairingPurpose::guest}},
      {"unknown method fails the whole message", R"({"v":1,"purpose":"owner","methods":["atMac","fromdevice"]})",
       std::nullopt, "methods"},
      {"method as a number", R"({"v":1,"purpose":"owner","methods":[1]})", std::nullopt, "methods"},
      {"methods not a list", R"({"v":1,"purpose":"owner","methods":"atMac"})", std::nullopt, "methods"},
      {"purpose unknown", R"({"v":1,"purpose":"admin"})", std::nullopt, "purpose"},
      {"missing v", R"({"purpose":"owner"})", std::nullopt, "v"},
      {"v fraction", R"({"v":1.5,"purpose":"owner"})", std::nullopt, "v"},
      {"retryAfter as text", R"({"v":1,"purpose":"owner","retryAfter":"30"})", std::nullopt, "retryAfter"},
      {"retryAfter above int64", R"({"v":1,"purpose":"owner","retryAfter":18446744073709551615})", std::nullopt,
       "retryAfter"},
  };
  expectDecoding<PairingRequired>(cases);
}

TEST(PairingRequiredTest, AbsentAndEmptyMethodsDiffer) {
  // The extra parentheses are needed: the preprocessor would otherwise split the braced values at
  // their commas into separate macro arguments.
  EXPECT_NE((PairingRequired{1, PairingPurpose::owner}), (PairingRequired{1, PairingPurpose::owner, Methods{}}));
}

}  // namespace
}  // namespace halvern::viewer_protocol
