/*
 * Pins the text form of the viewer protocol's enumerations and the rules for reading it back. One
 * shared helper walks each case table and checks number, text and JSON together, and the later
 * tests cover what the tables cannot show: near-miss texts, JSON fallback, error kinds and
 * serialisation inside containers. Plain text lookup is exact throughout, while JSON decoding of
 * DevicePlatform and BrowserFamily turns an unknown string into `other`. A last test splits the
 * pairing states into running and terminal.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "viewer-protocol/BrowserFamily.hpp"
#include "viewer-protocol/DeviceKind.hpp"
#include "viewer-protocol/DevicePlatform.hpp"
#include "viewer-protocol/PairState.hpp"
#include "viewer-protocol/PairingMethod.hpp"
#include "viewer-protocol/PairingPurpose.hpp"
#include "viewer-protocol/TrustMode.hpp"
#include "viewer-protocol/WireEnum.hpp"
#include "viewer-protocol/tests/JsonTestSupport.hpp"

namespace halvern::viewer_protocol {
namespace {

using namespace testing_support;

// The case order is the numbering other formats use (1, 2, 3 …), so it is
// pinned here text by text.
template <typename E>
void expectCases(const std::vector<std::string_view>& texts) {
  // Must be fatal, because the loop indexes allCases by the length of texts. ASSERT leaves only
  // this helper, so the calling test still goes on to the next enumeration.
  ASSERT_EQ(allCases<E>.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    // Enumerator values are zero-based and without gaps: BrowserFamily's "edge" sits at index 3
    // and must cast to 3.
    EXPECT_EQ(static_cast<std::size_t>(allCases<E>[i]), i);
    EXPECT_EQ(toString(allCases<E>[i]), texts[i]);
    EXPECT_EQ(fromWireText<E>(texts[i]), allCases<E>[i]);
    EXPECT_EQ(written(toJson(allCases<E>[i])), "\"" + std::string(texts[i]) + "\"");
    // Full round trip: the value is written as JSON text, parsed again and decoded, so encoder and
    // decoder cannot drift apart unnoticed.
    EXPECT_EQ(base::JsonDecode<E>::decode(parsed(written(toJson(allCases<E>[i]))), "k"), allCases<E>[i]);
  }
}

// The order inside each list is part of the assertion. Inserting a case in the middle shifts the
// number of each one after it, and the helper then fails from that index on.
TEST(WireEnumTest, CasesInTableOrderWithTheirTexts) {
  expectCases<DeviceKind>({"app", "browser"});
  expectCases<DevicePlatform>({"mac", "iphone", "ipad", "windows", "linux", "android", "chromeos", "other"});
  expectCases<BrowserFamily>({"chrome", "safari", "firefox", "edge", "other"});
  expectCases<TrustMode>({"observe", "on", "enforced"});
  expectCases<PairingPurpose>({"owner", "guest"});
  expectCases<PairingMethod>({"atMac", "fromDevice"});
  expectCases<PairState>({"waitingForCode", "confirmCode", "mismatch", "approved", "denied", "failed", "expired",
                          "busy", "locked", "full", "canceled"});
}

TEST(WireEnumTest, ConstructionFromTextIsExactForEveryEnumeration) {
  // No fallback, no case folding, no trimming, even where JSON has a fallback.
  const char* const near[] = {"",           "Chrome", " chrome",    "chrome ",   "other ", "OTHER",
                              "blackberry", "App",    "fromdevice", "cancelled", "on\n",   "Linux"};
  // Each text runs against all the enumerations below, so a new entry must be invalid for every
  // one of them; "linux" would not do, since DevicePlatform accepts it.
  for (const char* text : near) {
    SCOPED_TRACE(text);
    EXPECT_EQ(fromWireText<DeviceKind>(text), std::nullopt);
    EXPECT_EQ(fromWireText<DevicePlatform>(text), std::nullopt);
    EXPECT_EQ(fromWireText<BrowserFamily>(text), std::nullopt);
    EXPECT_EQ(fromWireText<TrustMode>(text), std::nullopt);
    EXPECT_EQ(fromWireText<PairingMethod>(text), std::nullopt);
    EXPECT_EQ(fromWireText<PairState>(text), std::nullopt);
  }
}

TEST(WireEnumTest, JsonDecodingStrictOrWithFallback) {
  // One JSON input with the result expected from four decoders. An empty optional means that
  // decoding must fail, not that the result is unchecked.
  struct Case {
    const char* json;
    std::optional<DevicePlatform> platform;
    std::optional<BrowserFamily> browser;
    std::optional<DeviceKind> kind;
    std::optional<TrustMode> mode;
  };
  using P = DevicePlatform;
  using B = BrowserFamily;
  const Case cases[] = {
      // Unknown text: the two tolerant enumerations read `other`, the strict ones fail.
      {R"("blackberry")", P::other, B::other, {}, {}},
      {R"("opera")", P::other, B::other, {}, {}},
      {R"("Chrome")", P::other, B::other, {}, {}},
      {R"("tv")", P::other, B::other, {}, {}},
      {R"("strict")", P::other, B::other, {}, {}},
      {R"("")", P::other, B::other, {}, {}},
      // Known text of each.
      {R"("linux")", P::linux, B::other, {}, {}},
      {R"("edge")", P::other, B::edge, {}, {}},
      {R"("browser")", P::other, B::other, DeviceKind::browser, {}},
      {R"("enforced")", P::other, B::other, {}, TrustMode::enforced},
      // Any other JSON type fails all four, the tolerant ones too.
      {"7", {}, {}, {}, {}},
      {"null", {}, {}, {}, {}},
      {"true", {}, {}, {}, {}},
      {R"(["mac"])", {}, {}, {}, {}},
      {R"({"platform":"mac"})", {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const base::Json v = parsed(c.json);
    auto platform = base::JsonDecode<DevicePlatform>::decode(v, "platform");
    auto browser = base::JsonDecode<BrowserFamily>::decode(v, "browser");
    auto kind = base::JsonDecode<DeviceKind>::decode(v, "kind");
    auto mode = base::JsonDecode<TrustMode>::decode(v, "mode");
    // Folding the result into an optional lets one comparison cover both success and failure. It
    // drops the error, which is why errors are checked separately below.
    EXPECT_EQ(platform ? std::optional(*platform) : std::nullopt, c.platform);
    EXPECT_EQ(browser ? std::optional(*browser) : std::nullopt, c.browser);
    EXPECT_EQ(kind ? std::optional(*kind) : std::nullopt, c.kind);
    EXPECT_EQ(mode ? std::optional(*mode) : std::nullopt, c.mode);
    // The error has to name the key handed to decode, so a caller can tell which field was bad.
    if (!kind) {
      EXPECT_EQ(kind.error().key, "kind");
    }
  }
  // The two failures stay distinct: a string with unknown text is dataCorrupted, while a value
  // that is not a string, such as 1, is typeMismatch.
  EXPECT_EQ(base::JsonDecode<TrustMode>::decode(parsed(R"("strict")"), "mode").error().kind,
            base::JsonError::Kind::dataCorrupted);
  EXPECT_EQ(base::JsonDecode<TrustMode>::decode(parsed("1"), "mode").error().kind, base::JsonError::Kind::typeMismatch);
}

TEST(WireEnumTest, NlohmannWritesTheTextNotTheNumber) {
  // Inside optionals and lists the library serialises through to_json.
  base::Json j = base::Json::object();
  // Without a to_json for the enumeration, nlohmann would write its underlying integer, here 1
  // instead of "fromDevice".
  j["one"] = PairingMethod::fromDevice;
  j["list"] = std::vector<PairingMethod>{PairingMethod::atMac, PairingMethod::fromDevice};
  base::putOptional(j, "opt", std::optional<DevicePlatform>(DevicePlatform::linux));
  // Keys come out sorted, not in insertion order, so "list" precedes "one" although it was added
  // later.
  EXPECT_EQ(written(j), R"({"list":["atMac","fromDevice"],"one":"fromDevice","opt":"linux"})");
}

TEST(PairStateTest, TerminalFromApprovedOn) {
  for (PairState s : allCases<PairState>) {
    SCOPED_TRACE(toString(s));
    // Running states are listed by name, so a state added to the table is expected to be terminal
    // unless it is also added here.
    const bool running = s == PairState::waitingForCode || s == PairState::confirmCode || s == PairState::mismatch;
    EXPECT_EQ(isTerminal(s), !running);
  }
  // Literal checks on both sides of the boundary, mismatch at index 2 and approved at 3, plus the
  // last case; they hold independently of the loop's own expectation.
  EXPECT_FALSE(isTerminal(PairState::mismatch));
  EXPECT_TRUE(isTerminal(PairState::approved));
  EXPECT_TRUE(isTerminal(PairState::canceled));
}

}  // namespace
}  // namespace halvern::viewer_protocol
