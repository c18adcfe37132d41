/*
 * Checks the trust record's JSON through the shared decoding table and by comparing written text.
 * The fingerprint is the only member that may be missing or null, and both read as absent. The
 * other members are required with the right type, and a failure must name the member at fault.
 * Mode texts are matched exactly, with no fallback for unknown ones.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "viewer-protocol/TrustInfo.hpp"
#include "viewer-protocol/tests/RecordJsonCases.hpp"

namespace halvern::viewer_protocol {
namespace {

using namespace testing_support;

// A 64-character id is just one accepted value: other rows read "d" and even an empty id.
const std::string kDeviceID(64, 'a');
const std::string kFingerprint = "sha-256 AB:CD:EF";

TEST(TrustInfoTest, Decoding) {
  // Expected records list mode, approved, canApprove, device id and then the fingerprint. Each
  // failing row has a single fault, so the key it names is unambiguous.
  const DecodeCase<TrustInfo> cases[] = {
      {"every field",
       R"({"approved":true,"canApprove":false,"deviceID":")" + kDeviceID + R"(","macFingerprint":")" + kFingerprint +
           R"(","mode":"enforced"})",
       TrustInfo{TrustMode::enforced, true, false, kDeviceID, kFingerprint}},
      {"no fingerprint", R"({"mode":"on","approved":false,"canApprove":true,"deviceID":"d"})",
       TrustInfo{TrustMode::on, false, true, "d"}},
      {"null fingerprint",
       R"({"mode":"observe","approved":false,"canApprove":false,"deviceID":"","macFingerprint":null})",
       TrustInfo{TrustMode::observe, false, false, ""}},
      {"missing deviceID", R"({"mode":"on","approved":true,"canApprove":true})", std::nullopt, "deviceID"},
      {"null deviceID", R"({"mode":"on","approved":true,"canApprove":true,"deviceID":null})", std::nullopt, "deviceID"},
      {"mode strict", R"({"mode":"strict","approved":true,"canApprove":true,"deviceID":"d"})", std::nullopt, "mode"},
      {"mode capitalised", R"({"mode":"On","approved":true,"canApprove":true,"deviceID":"d"})", std::nullopt, "mode"},
      {"approved as a number", R"({"mode":"on","approved":1,"canApprove":true,"deviceID":"d"})", std::nullopt,
       "approved"},
      {"missing canApprove", R"({"mode":"on","approved":true,"deviceID":"d"})", std::nullopt, "canApprove"},
      {"fingerprint as a number",
       R"({"mode":"on","approved":true,"canApprove":true,"deviceID":"d","macFingerprint":3})", std::nullopt,
       "macFingerprint"},
  };
  // The record type is spelled out because it cannot be deduced from an array when the parameter
  // is a span.
  expectDecoding<TrustInfo>(cases);
}

TEST(TrustInfoTest, EncodingLeavesAnAbsentFingerprintOut) {
  // With no fingerprint the key itself is missing from the text, not written as null.
  EXPECT_EQ(written(TrustInfo{TrustMode::on, true, false, "d"}.toJson()),
            R"({"approved":true,"canApprove":false,"deviceID":"d","mode":"on"})");
  EXPECT_EQ(
      written(TrustInfo{TrustMode::enforced, false, true, "d", "sha-256 0A:1B"}.toJson()),
      R"({"approved":false,"canApprove":true,"deviceID":"d","macFingerprint":"sha-256 0A:1B","mode":"enforced"})");
  // Equality covers the fingerprint: absent differs from empty.
  EXPECT_NE((TrustInfo{TrustMode::on, true, false, "d"}), (TrustInfo{TrustMode::on, true, false, "d", ""}));
}

}  // namespace
}  // namespace halvern::viewer_protocol
