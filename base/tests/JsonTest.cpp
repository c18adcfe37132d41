/*
 * Pins down the JSON layer from both sides: the exact bytes written, what is refused, and how
 * values are decoded into C++ types. Two helpers turn values into text and back, recording a test
 * failure when that does not work. The last part generates random values, writes them one per
 * line, passes them through Python's json and compares both the bytes and the values read back.
 */
#include "base/Json.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "test-support/PythonJsonOracle.hpp"

namespace halvern::base {
namespace {

// EXPECT is used because ASSERT cannot return from a function with a result. After a failure the
// empty text goes back and the caller's own comparison still runs.
std::string text(const Json& v) {
  auto r = writeJson(v);
  EXPECT_TRUE(r) << r.error().describe();
  return r.value_or("");
}

Json parsed(std::string_view s) {
  auto r = parseJson(asBytes(s));
  EXPECT_TRUE(r) << s;
  return r.value_or(Json());
}

// The keys are inserted out of order to show that the output order comes from sorting.
TEST(JsonWriteTest, SortedCompactWithEscapedSolidus) {
  Json v = Json::object();
  v["zeta"] = 1;
  v["alpha"] = "a/b";
  v["mid"] = Json::array({true, nullptr, 2.5});
  EXPECT_EQ(text(v), R"({"alpha":"a\/b","mid":[true,null,2.5],"zeta":1})");
}

TEST(JsonWriteTest, RefusesWhatItCannotWriteFaithfully) {
  struct Case {
    const char* name;
    Json value;
  };
  // JSON has no notation for NaN or the infinities. In the last case C3 announces a two-byte
  // sequence, but 28 is not a continuation byte.
  const Case cases[] = {
      {"nan", Json{{"x", std::nan("")}}},
      {"infinity nested", Json{{"a", Json::array({1, std::numeric_limits<double>::infinity()})}}},
      {"minus infinity", Json(-std::numeric_limits<double>::infinity())},
      {"invalid utf-8", Json{{"s", std::string("\xC3\x28")}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = writeJson(c.value);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, JsonError::Kind::unwritable);
  }
}

TEST(JsonReadTest, DuplicateKeysLastOneWins) {
  const Json v = parsed(R"({"a":1,"a":2})");
  EXPECT_EQ(v.size(), 1u);
  EXPECT_EQ(v["a"], 2);
}

TEST(JsonReadTest, SyntaxErrorsNeverQuoteTheInput) {
  // The input ends where a value should follow, so the parser fails after it has already seen the
  // key.
  auto r = parseJson(asBytes(R"({"secret-token-123": )"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, JsonError::Kind::syntax);
  EXPECT_EQ(r.error().describe().find("secret"), std::string::npos);
}

TEST(JsonReadTest, IntegersAreReadWithRangeAndTypeChecks) {
  struct Case {
    const char* json;
    bool u8ok, u32ok, i64ok, u64ok;
  };
  // Boundaries of each width; floats only when they are whole numbers.
  const Case cases[] = {
      {"0", true, true, true, true},
      {"255", true, true, true, true},
      {"256", false, true, true, true},
      {"-1", false, false, true, false},
      {"4294967295", false, true, true, true},
      {"4294967296", false, false, true, true},
      {"9223372036854775807", false, false, true, true},
      {"9223372036854775808", false, false, false, true},
      {"18446744073709551615", false, false, false, true},
      {"18446744073709551616", false, false, false, false},
      {"6.5", false, false, false, false},
      {"7.0", true, true, true, true},
      {"1e3", false, true, true, true},
      {"-9223372036854775808", false, false, true, false},
      {"true", false, false, false, false},
      {"\"5\"", false, false, false, false},
  };
  // Each text is tried at all four widths. "1e3" is the whole number 1000, so it fits all but
  // uint8_t; 18446744073709551616 is whole too, but one above the largest uint64_t, so it fits
  // none.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const Json v = parsed(c.json);
    EXPECT_EQ(JsonDecode<uint8_t>::decode(v, "k").has_value(), c.u8ok);
    EXPECT_EQ(JsonDecode<uint32_t>::decode(v, "k").has_value(), c.u32ok);
    EXPECT_EQ(JsonDecode<int64_t>::decode(v, "k").has_value(), c.i64ok);
    EXPECT_EQ(JsonDecode<uint64_t>::decode(v, "k").has_value(), c.u64ok);
  }
  // The table shows just that a value is accepted; these lines check the result. A detour through
  // double would not survive here, as UINT64_MAX rounds up to 2^64.
  EXPECT_EQ(JsonDecode<uint64_t>::decode(parsed("18446744073709551615"), "k"), UINT64_MAX);
  EXPECT_EQ(JsonDecode<int64_t>::decode(parsed("-9223372036854775808"), "k"), INT64_MIN);
  EXPECT_EQ(JsonDecode<uint8_t>::decode(parsed("7.0"), "k"), 7);
}

TEST(JsonReadTest, ObjectMembersRequiredOptionalAndBase64) {
  // "AQID" decodes to the bytes 1, 2, 3, while "AQI" lacks its padding and counts as corrupted
  // data rather than a wrong type. For optional(), a null member and an absent one give the same
  // empty result, without an error.
  const Json v = parsed(R"({"n":3,"opt":null,"data":"AQID","bad":"AQI","list":[1,2],"s":"x"})");
  auto obj = JsonObject::of(v);
  ASSERT_TRUE(obj);
  EXPECT_EQ(obj->required<int>("n"), 3);
  EXPECT_EQ(obj->optional<int>("opt").value(), std::nullopt);
  EXPECT_EQ(obj->optional<int>("missing").value(), std::nullopt);
  EXPECT_EQ(obj->optional<int>("n").value(), 3);
  EXPECT_EQ(obj->required<Bytes>("data"), (Bytes{1, 2, 3}));
  EXPECT_EQ(obj->required<Bytes>("bad").error().kind, JsonError::Kind::dataCorrupted);
  EXPECT_EQ(obj->required<std::vector<int>>("list"), (std::vector<int>{1, 2}));
  EXPECT_EQ(obj->required<int>("missing").error(), JsonError::keyNotFound("missing"));
  EXPECT_EQ(obj->required<int>("s").error().kind, JsonError::Kind::typeMismatch);
  EXPECT_FALSE(JsonObject::of(parsed("[]")));
}

TEST(JsonPrecheckTest, ObjectTextAndNesting) {
  struct Case {
    const char* name;
    std::string body;
    bool objectText;
  };
  // The zero-byte case passes its length of 9, since a plain C string would end at the zero.
  // Whitespace may come before the brace, but a byte order mark may not.
  const Case cases[] = {
      {"plain", "{}", true},
      {"leading whitespace", " \t\r\n{}", true},
      {"byte order mark", "\xEF\xBB\xBF{}", false},
      {"array", "[]", false},
      {"empty", "", false},
      {"whitespace only", "  ", false},
      {"zero byte in string", std::string("{\"a\":\"\0\"}", 9), false},
      {"bad utf-8", "{\"a\":\"\xC3\x28\"}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isJsonObjectText(asBytes(c.body)), c.objectText);
  }
  // The object counts as a level like an array: 31 arrays around one object make 32, exactly the
  // limit. One object around 32 arrays makes 33, the first depth beyond it.
  const std::string deep32 = std::string(31, '[') + "{}" + std::string(31, ']');
  EXPECT_EQ(jsonNestingDepth(asBytes(deep32), 32), 32);
  const std::string deep33 = "{\"a\":" + std::string(32, '[') + std::string(32, ']') + "}";
  EXPECT_EQ(jsonNestingDepth(asBytes(deep33), 32), 33);
  // Brackets inside a string do not count, and the escaped quote does not end the string, so just
  // the outer object remains.
  EXPECT_EQ(jsonNestingDepth(asBytes(R"({"s":"[[[[\"[[[["})"), 32), 1);
}

// An independent oracle: Python's json writes the same bytes for the same
// values, and we read back whatever it writes.
class PythonOracleTest : public testing::Test {
 protected:
  static Json randomValue(std::mt19937& rng, int depth) {
    // Kinds 6 and 7 are the containers. Beyond depth 3 they are not drawn, which ends the
    // recursion: containers occur at depths 0 to 3, and whatever lies at depth 4 is a scalar.
    std::uniform_int_distribution<int> kind(0, depth > 3 ? 5 : 7);
    switch (kind(rng)) {
      case 0: return Json(std::uniform_int_distribution<int64_t>(INT64_MIN, INT64_MAX)(rng));
      case 1: return Json(std::uniform_int_distribution<uint64_t>(0, UINT64_MAX)(rng));
      case 2: return Json(std::uniform_real_distribution<double>(-1e6, 1e6)(rng));
      case 3: return Json(rng() % 2 == 0);
      case 4: return Json(nullptr);
      case 5: return Json(randomString(rng));
      case 6: {
        Json a = Json::array();
        for (int i = 0, n = static_cast<int>(rng() % 5); i < n; ++i) a.push_back(randomValue(rng, depth + 1));
        return a;
      }
      default: {
        Json o = Json::object();
        // Keys can repeat, the empty one included, and a repeated key overwrites its member, so
        // the object may end up with fewer than n.
        for (int i = 0, n = static_cast<int>(rng() % 5); i < n; ++i) o[randomString(rng)] = randomValue(rng, depth + 1);
        return o;
      }
    }
  }

  static std::string randomString(std::mt19937& rng) {
    // The multi-byte characters are whole fragments of two, three and four bytes, so any joining
    // of them stays valid UTF-8 and the writer has no reason to refuse it. The rest are characters
    // at the edges of escaping, such as quotes, the solidus and control characters.
    static const char* const fragments[] = {"a", "Z", "/", "\\", "\"", "\n", "\t", "\x01", "\x1f", "\x7f", " ",
                                         "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xE2\x80\xA8", "key", "0"};
    std::string s;
    for (int i = 0, n = static_cast<int>(rng() % 8); i < n; ++i) s += fragments[rng() % std::size(fragments)];
    return s;
  }
};

TEST_F(PythonOracleTest, EncoderBytesEqualPythonsAndDecoderReadsPythons) {
  // The fixed seed repeats the same values on each run, so a reported index can be looked up
  // again.
  std::mt19937 rng(20261222);
  std::vector<Json> values;
  std::string ours;
  for (int i = 0; i < 300; ++i) {
    values.push_back(randomValue(rng, 0));
    // One line per value works because newlines inside strings are written as escapes. It lets a
    // single Python run handle all 300 values.
    ours += text(values.back()) + "\n";
  }
  const auto python = test_support::runPython(test_support::kPythonCanonical, ours);
  ASSERT_TRUE(python.ok()) << python.errors;
  const std::string& theirs = python.output;
  std::istringstream a(ours), b(theirs);
  std::string lineOurs, lineTheirs;
  size_t index = 0;
  while (std::getline(a, lineOurs)) {
    ASSERT_TRUE(std::getline(b, lineTheirs)) << "python wrote fewer lines";
    EXPECT_EQ(lineOurs, lineTheirs) << "value " << index;
    auto back = parseJson(asBytes(lineTheirs));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, values[index]) << "value " << index;
    ++index;
  }
  // Guards against a loop that ended early, which would have compared too few values and still
  // passed.
  EXPECT_EQ(index, values.size());
}

}  // namespace
}  // namespace halvern::base
