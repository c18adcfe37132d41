/*
 * Fixes the JSON form of the trusted device store, byte for byte when writing and by kind of error
 * when reading. Most tests start from one sample store, encode it, change the text or the parsed
 * tree, and decode it again. Errors come in two types: JsonError for a document that does not have
 * the expected form, and TrustFormatError for a version that is not supported. The last two tests
 * run Python's json module as a second reader and writer, so that both directions are checked
 * against code other than our own.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "admission/TrustedDeviceStore.hpp"
#include "admission/tests/AdmissionFixtures.hpp"
#include "test-support/PythonJsonOracle.hpp"

namespace halvern::admission {
namespace {

using base::JsonError;
using testing::at;
using trust_crypto::TrustAddedBy;
using trust_crypto::TrustFormatError;
using viewer_protocol::TrustMode;
using Store = TrustedDeviceStore;

// The expectation does not stop the test, so a failed encoding is reported with its error and the
// caller goes on with an empty string.
std::string text(const Store& store) {
  auto bytes = store.encoded();
  EXPECT_TRUE(bytes) << bytes.error().describe();
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Takes JSON as text and hands back the result unopened, so that a test can look at which of the
// two error types it holds.
std::expected<Store, Store::DecodeError> decodeText(std::string_view json) {
  return Store::decode(base::asBytes(json));
}

// The identity is readable as stored text but makes no usable key, which is enough for tests of
// the format. The time is the one written as 2025-12-17T19:33:20Z below.
Store::Device sampleDevice() {
  Store::Device d;
  d.id = "0123456789abcdef";
  d.kind = viewer_protocol::DeviceKind::app;
  d.identity = "AAEC";
  d.device = testing::appDevice("iPhone16,1");
  d.label = "Anna's phone";
  d.addedAt = at(1'766'000'000);
  d.addedBy = TrustAddedBy::atMac;
  d.canApprove = true;
  return d;
}

// A store with every record kind and every optional present somewhere.
Store sampleStore() {
  Store s("acct-1", "mac-1", "00ff", TrustMode::enforced, Store::DevicePrompt::pending);
  Store::Device plain = sampleDevice();
  Store::Device full = sampleDevice();
  full.id = "fedcba9876543210";
  full.kind = viewer_protocol::DeviceKind::browser;
  full.device = testing::browserDevice();
  // Holds a slash and quotes, which need escaping, and UTF-8 characters of two and four bytes,
  // which must come back unchanged.
  full.label = "w/ slash \"quoted\" \xC3\xA9 \xF0\x9F\x98\x80";
  full.addedBy = TrustAddedBy::device;
  full.voucher = "0123456789abcdef";
  full.canApprove = false;
  full.lastUsedAt = at(1'766'100'000);
  // The order matters to later tests: index 0 is the device without voucher and last use, index 1
  // the one that has both, and JSON pointers such as /devices/1/lastUsedAt rely on it.
  s.devices = {plain, full};
  s.observed = {Store::Observed{"1111222233334444", viewer_protocol::DeviceKind::app, "BBBB", testing::appDevice(),
                                at(1'765'000'000), at(1'765'000'500), 7}};
  s.tombstones = {Store::Tombstone{"5555666677778888", at(1'764'000'000)}};
  s.seenStatements = {Store::SeenStatement{"00112233445566778899aabbccddeeff", at(1'768'000'000)}};
  // The largest 64-bit value. It would not survive a detour through a signed integer or a double.
  s.listSeq = 18'446'744'073'709'551'615ULL;
  return s;
}

// Keys are sorted, there is no white space, and the slash is escaped. Empty lists are written out,
// not dropped, because reading requires every one of these keys.
TEST(TrustedDeviceStoreJsonTest, FreshStoreIsOneSortedLine) {
  const Store s("acct", "mac/1", "ab", TrustMode::observe, Store::DevicePrompt::notNeeded);
  EXPECT_EQ(text(s),
            R"({"accountID":"acct","devicePrompt":"notNeeded","devices":[],"hostID":"ab","listSeq":0,)"
            R"("macID":"mac\/1","mode":"observe","observed":[],"seenStatements":[],"tombstones":[],"v":1})");
}

TEST(TrustedDeviceStoreJsonTest, RecordsWriteTheirKeysInOrderAndLeaveOutAbsentValues) {
  Store s("a", "m", "h", TrustMode::on, Store::DevicePrompt::answered);
  s.devices = {sampleDevice()};
  s.tombstones = {Store::Tombstone{"t", at(0)}};
  const std::string json = text(s);
  // In sorted order "lastUsedAt" and "voucher" would follow "label", so the brace right after the
  // label already shows that neither was written for this device.
  EXPECT_NE(json.find(R"({"addedAt":"2025-12-17T19:33:20Z","addedBy":"atMac","canApprove":true,)"
                      R"("device":{"kind":"app","model":"iPhone16,1","platform":"iphone"},"id":"0123456789abcdef",)"
                      R"("identity":"AAEC","kind":"app","label":"Anna's phone"})"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("tombstones":[{"id":"t","removedAt":"1970-01-01T00:00:00Z"}])"), std::string::npos);
  EXPECT_EQ(json.find("voucher"), std::string::npos);
  EXPECT_EQ(json.find("lastUsedAt"), std::string::npos);
  EXPECT_EQ(json.find("null"), std::string::npos);
}

TEST(TrustedDeviceStoreJsonTest, RoundTripsEveryField) {
  const Store s = sampleStore();
  auto back = Store::decode(*s.encoded());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
  EXPECT_EQ(back->devices[1].label, s.devices[1].label);  // the slash came back unescaped
  EXPECT_NE(text(s).find(R"(w\/ slash)"), std::string::npos);
}

TEST(TrustedDeviceStoreJsonTest, FractionsOfASecondAreNotKept) {
  Store s = sampleStore();
  // The addition stays within the same second. The text holds whole seconds only, so the date
  // comes back without it and the two stores are no longer equal.
  s.devices[0].addedAt += 250'000;
  auto back = Store::decode(*s.encoded());
  ASSERT_TRUE(back);
  EXPECT_NE(*back, s);
  EXPECT_EQ(back->devices[0].addedAt, s.devices[0].addedAt - 250'000);
}

TEST(TrustedDeviceStoreJsonTest, NullOptionalsReadAsAbsent) {
  std::string json = text(sampleStore());
  const std::string withVoucher = R"("voucher":"0123456789abcdef")";
  json.replace(json.find(withVoucher), withVoucher.size(), R"("voucher":null)");
  const std::string withUse = R"("lastUsedAt":"2025-12-18T23:20:00Z")";
  // replace() throws when given the position of a failed search. This check reports a changed date
  // text as a plain test failure instead.
  ASSERT_NE(json.find(withUse), std::string::npos);
  json.replace(json.find(withUse), withUse.size(), R"("lastUsedAt":null)");
  auto back = decodeText(json);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->devices[1].voucher);
  EXPECT_FALSE(back->devices[1].lastUsedAt);
}

TEST(TrustedDeviceStoreJsonTest, VersionIsJudgedAfterTheWholeObject) {
  struct Case {
    const char* name;
    const char* version;
    // The reported version is a single byte. Numbers outside its range are clamped, not cut off:
    // 300 becomes 255, where keeping the low byte would give 44, and -5 becomes 0.
    uint8_t reported;
  };
  const Case cases[] = {
      {"next version", "2", 2},
      {"above a byte", "300", 255},
      {"negative", "-5", 0},
      {"zero", "0", 0},
  };
  const std::string json = text(sampleStore());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string other = json;
    // "v" sorts last among the store's keys, so the search runs from the end; 5 is the length of
    // the text being replaced. Everything else stays valid, which leaves the version as the only
    // reason to fail.
    other.replace(other.rfind(R"("v":1)"), 5, std::string(R"("v":)") + c.version);
    auto r = decodeText(other);
    ASSERT_FALSE(r);
    ASSERT_TRUE(std::holds_alternative<TrustFormatError>(r.error()));
    EXPECT_EQ(std::get<TrustFormatError>(r.error()), TrustFormatError::unsupportedVersion(c.reported));
  }
  // A version-2 object without a version-1 key fails on the missing key.
  std::string missing = R"({"v":2,"accountID":"a","macID":"m","hostID":"h","mode":"on","devices":[],)"
                        R"("observed":[],"tombstones":[],"seenStatements":[],"listSeq":0})";
  auto r = decodeText(missing);
  ASSERT_FALSE(r);
  ASSERT_TRUE(std::holds_alternative<JsonError>(r.error()));
  EXPECT_EQ(std::get<JsonError>(r.error()), JsonError::keyNotFound("devicePrompt"));
}

TEST(TrustedDeviceStoreJsonTest, EveryStoreKeyIsRequired) {
  const char* const keys[] = {"accountID", "devicePrompt", "devices", "hostID",     "listSeq", "macID",
                              "mode",      "observed",     "seenStatements", "tombstones", "v"};
  const base::Json full = base::parseJson(*sampleStore().encoded()).value();
  for (const char* key : keys) {
    SCOPED_TRACE(key);
    // A fresh copy for each key, so exactly one is missing at a time and the error must name that
    // one. The version key is no exception: without it the result is a missing key, not an
    // unsupported version.
    base::Json without = full;
    without.erase(key);
    auto r = Store::decode(base::asBytes(*base::writeJson(without)));
    ASSERT_FALSE(r);
    EXPECT_EQ(std::get<JsonError>(r.error()), JsonError::keyNotFound(key));
  }
}

TEST(TrustedDeviceStoreJsonTest, RefusesMalformedMembers) {
  struct Case {
    const char* name;
    const char* pointer;  // JSON pointer of the member replaced
    const char* value;
    JsonError::Kind kind;
  };
  // The kinds follow a pattern: a wrong JSON type is typeMismatch, a number that does not fit the
  // field is valueOutOfRange, and text of the right type with an unusable value is dataCorrupted.
  // Dates must be whole seconds ending in Z and must exist, so 30 February fails although it is
  // well formed. A null is a mismatch for required members such as canApprove, unlike for the
  // optional ones.
  const Case cases[] = {
      {"mode text", "/mode", R"("strict")", JsonError::Kind::dataCorrupted},
      {"prompt text", "/devicePrompt", R"("later")", JsonError::Kind::dataCorrupted},
      {"negative listSeq", "/listSeq", "-1", JsonError::Kind::valueOutOfRange},
      {"fractional listSeq", "/listSeq", "1.5", JsonError::Kind::valueOutOfRange},
      {"version as text", "/v", R"("1")", JsonError::Kind::typeMismatch},
      {"devices not a list", "/devices", "{}", JsonError::Kind::typeMismatch},
      {"device kind", "/devices/0/kind", R"("tv")", JsonError::Kind::dataCorrupted},
      {"addedBy text", "/devices/0/addedBy", R"("hand")", JsonError::Kind::dataCorrupted},
      {"canApprove null", "/devices/0/canApprove", "null", JsonError::Kind::typeMismatch},
      {"date with fraction", "/devices/0/addedAt", R"("2025-12-17T19:33:20.5Z")", JsonError::Kind::dataCorrupted},
      {"date with offset", "/devices/0/addedAt", R"("2025-12-17T19:33:20+00:00")", JsonError::Kind::dataCorrupted},
      {"date as number", "/devices/0/addedAt", "1766000000", JsonError::Kind::typeMismatch},
      {"lastUsedAt malformed", "/devices/1/lastUsedAt", R"("yesterday")", JsonError::Kind::dataCorrupted},
      {"sessions as float", "/observed/0/sessions", "1.25", JsonError::Kind::valueOutOfRange},
      {"observed without date", "/observed/0/firstSeenAt", "null", JsonError::Kind::typeMismatch},
      {"tombstone date", "/tombstones/0/removedAt", R"("2026-02-30T00:00:00Z")", JsonError::Kind::dataCorrupted},
      {"statement id", "/seenStatements/0/id", "7", JsonError::Kind::typeMismatch},
      {"descriptor kind missing", "/devices/0/device", R"({"platform":"mac"})", JsonError::Kind::keyNotFound},
  };
  const base::Json full = base::parseJson(*sampleStore().encoded()).value();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::Json changed = full;
    // The value is parsed as JSON before it is put in, so a row can change the type of a member as
    // well as its content. This is why text values carry their own quotes.
    changed[base::Json::json_pointer(c.pointer)] = base::parseJson(base::asBytes(c.value)).value();
    auto r = Store::decode(base::asBytes(*base::writeJson(changed)));
    ASSERT_FALSE(r);
    ASSERT_TRUE(std::holds_alternative<JsonError>(r.error()));
    EXPECT_EQ(std::get<JsonError>(r.error()).kind, c.kind);
  }
  // Inputs that are empty, cut short or not an object at the top. Only the failure is checked, not
  // which error it is.
  for (const char* notAStore : {"", "[]", "null", "{", R"("store")"}) {
    SCOPED_TRACE(notAStore);
    EXPECT_FALSE(decodeText(notAStore));
  }
}

TEST(TrustedDeviceStoreJsonTest, LimitsAreNotEnforcedOnReading) {
  Store s = sampleStore();
  s.devices[1].canApprove = true;  // a browser that may approve
  s.devices[1].kind = viewer_protocol::DeviceKind::app;  // kind differs from the descriptor's
  // These copies all share the id of the first device, so the list of 42 also holds duplicates.
  // Equality afterwards shows that reading drops and corrects nothing; code that needs such rules
  // kept has to check them itself after decode().
  for (int i = 0; i < 40; ++i) s.devices.push_back(sampleDevice());
  auto back = Store::decode(*s.encoded());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
}

TEST(TrustedDeviceStoreJsonTest, UnknownKeysAreIgnored) {
  base::Json j = base::parseJson(*sampleStore().encoded()).value();
  // One unknown key at the top and one inside a record, since both levels have to tolerate
  // additions. The result equals a sample that never had them.
  j["future"] = base::Json::array({1, 2});
  j["devices"][0]["nickname"] = "x";
  auto back = Store::decode(base::asBytes(*base::writeJson(j)));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, sampleStore());
}

TEST(TrustedDeviceStoreJsonTest, IdentityThatIsNotBase64URLReadsButDoesNotMakeAnIdentity) {
  Store s = sampleStore();
  s.devices[0].identity = "not base64url!";
  auto back = Store::decode(*s.encoded());
  ASSERT_TRUE(back);
  // Reading keeps the identity as plain text, and only trustIdentity() tries to make a key of it.
  // One bad entry therefore does not make the whole store unreadable. Text that cannot be decoded
  // and bytes that are no key give the same error, so a caller cannot tell them apart.
  EXPECT_EQ(back->devices[0].trustIdentity().error(), TrustFormatError::invalidField("identity"));
  // Base64URL of bytes that are no usable key.
  back->devices[0].identity = "AAEC";
  EXPECT_EQ(back->devices[0].trustIdentity().error(), TrustFormatError::invalidField("identity"));
}

TEST(TrustedDeviceStoreJsonTest, UnwritableDatesFailTheWholeDocument) {
  Store s = sampleStore();
  // This is the first second after 9999-12-31T23:59:59Z, and its year no longer fits the four
  // digits of the date form. One such date makes encoded() return an error and no partial
  // document.
  s.observed[0].lastSeenAt = at(253'402'300'800);  // year 10000
  auto r = s.encoded();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, JsonError::Kind::unwritable);
}

TEST(TrustedDeviceStoreJsonTest, RawTextsOfTheEnumerations) {
  using R = Store::StatementRejection;
  // The texts are spelled out because they do not always match the names in the code: wrongMac is
  // written wrong_mac, and the name itself is refused when read back.
  const std::pair<R, const char*> rejections[] = {{R::malformed, "malformed"}, {R::wrongMac, "wrong_mac"},
                                                  {R::signer, "signer"},       {R::signature, "signature"},
                                                  {R::stale, "stale"},         {R::replay, "replay"},
                                                  {R::full, "full"}};
  for (const auto& [value, raw] : rejections) {
    SCOPED_TRACE(raw);
    EXPECT_EQ(rawText(value), raw);
    EXPECT_EQ(statementRejectionFromRawText(raw), value);
  }
  EXPECT_FALSE(statementRejectionFromRawText("wrongMac"));
  for (auto p : {Store::DevicePrompt::pending, Store::DevicePrompt::answered, Store::DevicePrompt::notNeeded}) {
    EXPECT_EQ(devicePromptFromRawText(rawText(p)), p);
  }
  // Reading is exact about case, so a capital first letter is enough to find no value.
  EXPECT_FALSE(devicePromptFromRawText("NotNeeded"));
}

// Python's json as an independent reader and writer of the same documents.
class TrustedDeviceStorePythonTest : public ::testing::Test {
 protected:
  // Shows what Python wrote to its error output when the script fails. The test goes on with
  // whatever output there was, which the caller then compares or decodes.
  static std::string runPython(const std::string& script, const std::string& input) {
    const auto result = test_support::runPython(script, input);
    EXPECT_TRUE(result.ok()) << result.errors;
    return result.output;
  }
};

TEST_F(TrustedDeviceStorePythonTest, PythonWritesOurBytesBackAndReadsOurDates) {
  Store s = sampleStore();
  s.devices[0].label = "tab\there \x01 back\\slash \xE2\x80\xA8 </script>";
  const std::string ours = text(s);
  // Each date is parsed and formatted again, because strptime also accepts forms without leading
  // zeros, which the comparison then catches. The final dump uses sorted keys, no spaces and
  // unescaped non-ASCII text. Python does not escape slashes, so the script adds that itself
  // before the bytes are compared.
  const std::string script =
      "import sys, json, datetime\n"
      "doc = json.loads(sys.stdin.buffer.read().decode('utf-8'))\n"
      "def check(t):\n"
      "    d = datetime.datetime.strptime(t, '%Y-%m-%dT%H:%M:%SZ')\n"
      "    assert d.strftime('%Y-%m-%dT%H:%M:%SZ') == t, t\n"
      "for d in doc['devices']:\n"
      "    check(d['addedAt'])\n"
      "    if 'lastUsedAt' in d: check(d['lastUsedAt'])\n"
      "for o in doc['observed']: check(o['firstSeenAt']); check(o['lastSeenAt'])\n"
      "for t in doc['tombstones']: check(t['removedAt'])\n"
      "for t in doc['seenStatements']: check(t['until'])\n"
      "s = json.dumps(doc, sort_keys=True, separators=(',',':'), ensure_ascii=False).replace('/','\\\\/')\n"
      "sys.stdout.buffer.write(s.encode('utf-8'))\n";
  EXPECT_EQ(runPython(script, ours), ours);
}

TEST_F(TrustedDeviceStorePythonTest, WeReadWhatPythonWrites) {
  // Python builds the document from its own dates and escapes ("\u00e9",
  // unescaped "/"), in its own key order.
  const std::string script =
      "import sys, json, datetime\n"
      "def iso(y, mo, d, h, mi, s):\n"
      "    return datetime.datetime(y, mo, d, h, mi, s).strftime('%Y-%m-%dT%H:%M:%SZ')\n"
      "doc = {'v': 1, 'mode': 'on', 'macID': 'mac/2', 'hostID': 'aa', 'accountID': 'acct',\n"
      "  'devicePrompt': 'answered', 'listSeq': 3,\n"
      "  'devices': [{'id': 'abcdefabcdefabcd', 'kind': 'browser', 'identity': 'QUJD',\n"
      "     'device': {'kind': 'browser', 'platform': 'linux', 'browser': 'chrome'},\n"
      "     'label': 'caf\\u00e9 / \"x\"', 'addedAt': iso(2024, 2, 29, 23, 59, 59), 'addedBy': 'migration',\n"
      "     'canApprove': False, 'voucher': None}],\n"
      "  'observed': [{'id': 'o', 'kind': 'app', 'identity': 'QQ', 'device': {'kind': 'app', 'platform': 'mac'},\n"
      "     'firstSeenAt': iso(1999, 12, 31, 0, 0, 0), 'lastSeenAt': iso(2000, 1, 1, 0, 0, 1), 'sessions': 2}],\n"
      "  'tombstones': [], 'seenStatements': [{'id': 's', 'until': iso(2038, 1, 19, 3, 14, 8)}]}\n"
      "sys.stdout.buffer.write(json.dumps(doc).encode('utf-8'))\n";
  // The script reads no input, so it is given an empty one.
  const std::string theirs = runPython(script, "");
  auto store = decodeText(theirs);
  ASSERT_TRUE(store) << theirs;
  EXPECT_EQ(store->mode, TrustMode::on);
  EXPECT_EQ(store->macID, "mac/2");
  EXPECT_EQ(store->devicePrompt, Store::DevicePrompt::answered);
  EXPECT_EQ(store->listSeq, 3u);
  ASSERT_EQ(store->devices.size(), 1u);
  EXPECT_EQ(store->devices[0].label, "caf\xC3\xA9 / \"x\"");
  // The last second of 29 February 2024, which tests the leap day: one second more would be 1
  // March.
  EXPECT_EQ(store->devices[0].addedAt, at(1'709'251'199));
  EXPECT_EQ(store->devices[0].addedBy, TrustAddedBy::migration);
  // Python writes None as null, which has to read as an absent voucher here too.
  EXPECT_FALSE(store->devices[0].voucher);
  EXPECT_EQ(store->devices[0].device.browser, viewer_protocol::BrowserFamily::chrome);
  ASSERT_EQ(store->observed.size(), 1u);
  EXPECT_EQ(store->observed[0].firstSeenAt, at(946'598'400));
  EXPECT_EQ(store->observed[0].lastSeenAt, at(946'684'801));
  // One second more than a signed 32-bit count of seconds can hold, so a narrower type on the way
  // would show up here.
  EXPECT_EQ(store->seenStatements[0].until, at(2'147'483'648));
}

}  // namespace
}  // namespace halvern::admission
