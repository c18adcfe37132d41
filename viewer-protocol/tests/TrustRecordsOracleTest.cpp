// Python's json as an independent oracle for the device, trust and pairing
// records: it writes the same bytes for what we write, and we read what it
// writes in its loosest form.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "viewer-protocol/DeviceDescriptor.hpp"
#include "viewer-protocol/DeviceProof.hpp"
#include "viewer-protocol/PairNonce.hpp"
#include "viewer-protocol/PairReveal.hpp"
#include "viewer-protocol/PairStart.hpp"
#include "viewer-protocol/PairStatus.hpp"
#include "viewer-protocol/PairingRequired.hpp"
#include "viewer-protocol/TrustInfo.hpp"
#include "viewer-protocol/tests/JsonTestSupport.hpp"

namespace halvern::viewer_protocol {
namespace {

using namespace testing_support;

// Draws random field values from one engine. Every draw advances the shared state, so adding or
// removing one changes all samples generated after it.
class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  std::string text() {
    // Each fragment is a complete UTF-8 sequence, so any joining of them is valid text. They cover
    // characters JSON must escape, control characters, and sequences of two, three and four bytes.
    static const char* const fragments[] = {"a",
                                         "Z",
                                         "/",
                                         "\\",
                                         "\"",
                                         "\n",
                                         "\t",
                                         "\x01",
                                         "\x1f",
                                         "\x7f",
                                         " ",
                                         "-",
                                         "_",
                                         "=",
                                         "\xC3\xA9",
                                         "\xE2\x82\xAC",
                                         "\xF0\x9F\x98\x80",
                                         "\xE2\x80\xA8"};
    std::string s;
    // The length is 0 to 11 fragments, not bytes, and an empty string is a possible result.
    for (int i = 0, n = static_cast<int>(rng_() % 12); i < n; ++i) s += fragments[rng_() % std::size(fragments)];
    return s;
  }
  // Mixes small values of both signs, values at the top of the range and the full range. Numbers
  // near INT64_MAX would be rounded by a path through double, so such a loss would show.
  int64_t integer() {
    switch (rng_() % 4) {
      case 0:
        return static_cast<int64_t>(rng_() % 1000);
      case 1:
        // The cast comes before the minus because the engine's result is unsigned and negating it
        // would wrap.
        return -static_cast<int64_t>(rng_() % 1000);
      case 2:
        return INT64_MAX - static_cast<int64_t>(rng_() % 3);
      default:
        // The standard does not fix this distribution's algorithm, so the same seed may give other
        // samples with another standard library.
        return std::uniform_int_distribution<int64_t>(INT64_MIN, INT64_MAX)(rng_);
    }
  }
  bool coin() { return rng_() % 2 == 0; }
  template <typename T>
  std::optional<T> maybe(std::function<T()> make) {
    // The value is made only when the coin says so; an absent one uses up a single draw.
    return coin() ? std::optional<T>(make()) : std::nullopt;
  }
  template <typename E>
  E pick() {
    return allCases<E>[rng_() % allCases<E>.size()];
  }

 private:
  std::mt19937 rng_;
};

// One generated record and the check that a JSON value decodes back to it.
struct Sample {
  base::Json json;
  // Hides the record type, so samples of different records can share one vector.
  std::function<bool(const base::Json&)> decodesBack;
};

template <typename R>
Sample sample(const R& record) {
  // The record is captured by copy, since the callers pass temporaries that are gone when the
  // check runs.
  return {record.toJson(), [record](const base::Json& j) { return R::fromJson(j) == record; }};
}

std::vector<Sample> generate(int count) {
  // The fixed seed makes a failing sample come up again on the next run.
  Generator g(0x7275);
  std::vector<Sample> out;
  for (int i = 0; i < count; ++i) {
    switch (i % 8) {
      case 0:
        // Braces evaluate their items from left to right, which keeps the order of the draws
        // defined; function call parentheses would not.
        out.push_back(sample(DeviceDescriptor{g.pick<DeviceKind>(), g.pick<DevicePlatform>(),
                                              g.maybe<BrowserFamily>([&] { return g.pick<BrowserFamily>(); }),
                                              g.maybe<std::string>([&] { return g.text(); })}));
        break;
      case 1:
        out.push_back(sample(DeviceProof{g.text(), g.integer(), g.text()}));
        break;
      case 2:
        out.push_back(sample(TrustInfo{g.pick<TrustMode>(), g.coin(), g.coin(), g.text(),
                                       g.maybe<std::string>([&] { return g.text(); })}));
        break;
      case 3: {
        auto methods = g.maybe<std::vector<PairingMethod>>([&] {
          std::vector<PairingMethod> m;
          // The integer may be negative, and its remainder too, so 4 is added before the second
          // remainder: -7 gives -3, then 1. The count is 0 to 3, which makes an empty list a case
          // apart from an absent one.
          for (int k = 0, n = static_cast<int>(g.integer() % 4 + 4) % 4; k < n; ++k)
            m.push_back(g.pick<PairingMethod>());
          return m;
        });
        out.push_back(sample(PairingRequired{g.integer(), g.pick<PairingPurpose>(), std::move(methods),
                                             g.maybe<int64_t>([&] { return g.integer(); })}));
        break;
      }
      case 4:
        out.push_back(sample(PairStatus{g.pick<PairState>(), g.maybe<int64_t>([&] { return g.integer(); }),
                                        g.maybe<int64_t>([&] { return g.integer(); }),
                                        g.maybe<int64_t>([&] { return g.integer(); })}));
        break;
      case 5:
        out.push_back(sample(PairStart{g.text()}));
        break;
      case 6:
        out.push_back(sample(PairNonce{g.text()}));
        break;
      default:
        out.push_back(sample(PairReveal{g.text()}));
        break;
    }
  }
  return out;
}

TEST(TrustRecordsOracleTest, PythonWritesOurBytesAndWeReadPythons) {
  // With eight record kinds taken in turn, 400 samples are 50 of each.
  const std::vector<Sample> samples = generate(400);
  std::vector<std::string> ours;
  for (const auto& s : samples) ours.push_back(written(s.json));

  const auto canonical = test_support::runPythonLines(test_support::kPythonCanonical, ours);
  // The outputs are matched to the samples by index, so a lost or split line must stop the test
  // here.
  ASSERT_EQ(canonical.size(), ours.size());
  const auto loose = test_support::runPythonLines(test_support::kPythonLoose, ours);
  ASSERT_EQ(loose.size(), ours.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(ours[i]);
    // The bytes must be identical, while the two reads below compare only the decoded record.
    EXPECT_EQ(ours[i], canonical[i]);
    EXPECT_TRUE(samples[i].decodesBack(parsed(canonical[i])));
    EXPECT_TRUE(samples[i].decodesBack(parsed(loose[i]))) << loose[i];
  }
}

}  // namespace
}  // namespace halvern::viewer_protocol
