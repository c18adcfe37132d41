#include "HalvernHost/server/TicketKeyring.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "HalvernHost/server/tests/TicketSigner.hpp"
#include "trust-crypto/Base64URL.hpp"

namespace halvern::halvern_host::server {
namespace {

using testing::ListedKey;
using testing::listRequest;
using testing::seed;
using testing::signedLists;
using trust_crypto::Base64URL;
using Result = TicketKeyring::UpdateResult;

constexpr int64_t kNow = 1'800'000'000'000'000;  // µs since 1970
constexpr int64_t kHour = TicketKeyring::overlapMicros;

TicketKeyList parsed(const std::string& text) {
  auto list = TicketKeyList::parse(base::asBytes(text));
  EXPECT_TRUE(list) << text;
  return list.value_or(TicketKeyList{});
}

std::vector<std::string> kids(const TicketKeyring& ring) {
  std::vector<std::string> out;
  for (const auto& p : ring.keys()) out.push_back(p.kid);
  return out;
}

class TicketKeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto keys = testing::signerKeys({1, 2, 3, 4});
    a = keys[0];
    b = keys[1];
    c = keys[2];
    x = keys[3];
  }
  // A keyring that pinned A on first use.
  [[nodiscard]] TicketKeyring pinnedA() const {
    auto ring = TicketKeyring::trusting(parsed(signedLists({listRequest(seed(1), {{seed(1)}})})[0]));
    EXPECT_TRUE(ring);
    return ring.value_or(TicketKeyring{});
  }
  testing::SignerKey a, b, c, x;
};

TEST_F(TicketKeyringTest, FirstPinTakesTheListsFirstUsableKey) {
  const auto lists = signedLists({
      listRequest(seed(1), {{seed(1)}, {seed(2)}}),
      listRequest(seed(1), {}),  // the bare "publicKey" form
      listRequest(seed(1), {{seed(1), std::nullopt, std::nullopt, {{"kid", "0123456789abcdef"}}}}),
      listRequest(seed(1), {{seed(1), std::nullopt, std::nullopt, {{"publicKey", a.publicKey + "="}}}}),
  });
  for (size_t i = 0; i < 2; ++i) {
    const auto ring = TicketKeyring::trusting(parsed(lists[i]));
    ASSERT_TRUE(ring);
    ASSERT_EQ(ring->keys().size(), 1u);
    EXPECT_EQ(ring->keys()[0].kid, a.kid);
    EXPECT_EQ(ring->keys()[0].publicKey, a.raw);
    EXPECT_FALSE(ring->keys()[0].retiresAt);
    EXPECT_FALSE(ring->keys()[0].signature);
    EXPECT_TRUE(ring->chainIsIntact());
    // One line whose last two fields are "-", with no final newline.
    const Bytes sealed = ring->sealedBytes();
    EXPECT_EQ(std::string(sealed.begin(), sealed.end()), a.kid + " " + a.publicKey + " - -");
  }
  // A kid that is not the key's digest cannot be pinned, and later refuses.
  EXPECT_FALSE(TicketKeyring::trusting(parsed(lists[2])));
  auto ring = pinnedA();
  EXPECT_EQ(ring.update(parsed(lists[2]), kNow), Result::refused);
  // Nor can a key whose text is not canonical base64url.
  auto padded = TicketKeyList::parse(base::asBytes(lists[3]));
  ASSERT_TRUE(padded);
  EXPECT_FALSE(TicketKeyring::trusting(*padded));
}

TEST_F(TicketKeyringTest, RotationSignedByThePinnedKeyAndTheOverlapHour) {
  const auto lists = signedLists({listRequest(seed(2), {{seed(2), seed(1)}, {seed(1)}})});
  TicketKeyring ring = pinnedA();
  ASSERT_EQ(ring.update(parsed(lists[0]), kNow), Result::extended);
  EXPECT_EQ(kids(ring), (std::vector<std::string>{a.kid, b.kid}));
  EXPECT_EQ(ring.keys()[0].retiresAt, kNow + kHour);
  EXPECT_FALSE(ring.keys()[1].retiresAt);
  EXPECT_TRUE(ring.keys()[1].signature);
  EXPECT_TRUE(ring.chainIsIntact());
  EXPECT_EQ(ring.newestKid(), b.kid);

  // Tickets naming A verify until its retirement time, not at it.
  EXPECT_TRUE(ring.key(a.kid, kNow + kHour - 1));
  EXPECT_FALSE(ring.key(a.kid, kNow + kHour));
  ASSERT_TRUE(ring.key(std::nullopt, kNow + kHour));
  EXPECT_EQ(ring.key(std::nullopt, kNow + kHour)->raw(), b.raw);

  // The same list again within the hour changes nothing.
  EXPECT_EQ(ring.update(parsed(lists[0]), kNow + 10), Result::unchanged);
  // An hour later A is dropped: extended although the list did not change.
  EXPECT_EQ(ring.update(parsed(lists[0]), kNow + kHour), Result::extended);
  EXPECT_EQ(kids(ring), (std::vector<std::string>{b.kid}));
  EXPECT_TRUE(ring.isUnknown(a.kid));
  EXPECT_EQ(ring.update(parsed(lists[0]), kNow + kHour + 1), Result::unchanged);
}

TEST_F(TicketKeyringTest, ChainOfTwoRotationsInOneList) {
  const auto lists = signedLists({listRequest(seed(3), {{seed(3), seed(2)}, {seed(2), seed(1)}})});
  TicketKeyring ring = pinnedA();
  ASSERT_EQ(ring.update(parsed(lists[0]), kNow), Result::extended);
  EXPECT_EQ(kids(ring), (std::vector<std::string>{a.kid, b.kid, c.kid}));
  EXPECT_EQ(ring.keys()[0].retiresAt, kNow + kHour);
  EXPECT_EQ(ring.keys()[1].retiresAt, kNow + kHour);
  EXPECT_TRUE(ring.chainIsIntact());
  EXPECT_EQ(ring.update(parsed(lists[0]), kNow + kHour), Result::extended);
  EXPECT_EQ(kids(ring), (std::vector<std::string>{c.kid}));
}

// A list that a pinned key did not sign never pins its key, whatever it
// claims; the refusal is the caller's cue to log and report it.
TEST_F(TicketKeyringTest, TamperedRotationsAreRefusedAndPinNothing) {
  // Python signs X's rotation with A's key but over B's message, to
  // transplant a real signature.
  const auto lists = signedLists({
      listRequest(seed(4), {{seed(4)}}),                         // a new key, no rotation at all
      listRequest(seed(4), {{seed(4), seed(4)}}),                // signed by itself
      listRequest(seed(4), {{seed(4), seed(3)}}),                // signed by an unpinned key
      listRequest(seed(2), {{seed(2), seed(1)}}),                // genuine, for the transplant below
      listRequest(seed(2), {{seed(2), seed(1), std::nullopt, {{"publicKey", b.publicKey + "="}}}}),
  });
  const TicketKeyring before = pinnedA();
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    TicketKeyring ring = before;
    EXPECT_EQ(ring.update(parsed(lists[i]), kNow), Result::refused);
    EXPECT_EQ(ring, before);
    EXPECT_TRUE(ring.isUnknown(x.kid));
  }
  // A's genuine signature of B's rotation, claimed by X, claiming A as signer.
  TicketKeyList transplanted = parsed(lists[3]);
  transplanted.keys[0].kid = x.kid;
  transplanted.keys[0].publicKey = x.publicKey;
  TicketKeyring ring = before;
  EXPECT_EQ(ring.update(transplanted, kNow), Result::refused);
  EXPECT_EQ(ring, before);
  // A candidate whose key text carries padding is not usable and not followed.
  auto padded = TicketKeyList::parse(base::asBytes(lists[4]));
  ASSERT_TRUE(padded);
  ring = before;
  EXPECT_EQ(ring.update(*padded, kNow), Result::refused);
  EXPECT_EQ(ring, before);
}

TEST_F(TicketKeyringTest, TwoCandidatesAreNeitherFollowed) {
  const auto lists = signedLists({
      listRequest(seed(1), {{seed(1)}, {seed(2), seed(1)}, {seed(3), seed(1)}}),
      listRequest(seed(2), {{seed(2), seed(1)}, {seed(3), seed(1)}}),
  });
  TicketKeyring ring = pinnedA();
  EXPECT_EQ(ring.update(parsed(lists[0]), kNow), Result::unchanged);
  EXPECT_EQ(ring.update(parsed(lists[1]), kNow), Result::refused);
  EXPECT_EQ(kids(ring), (std::vector<std::string>{a.kid}));
}

TEST_F(TicketKeyringTest, ChainCheck) {
  EXPECT_FALSE(TicketKeyring().chainIsIntact());
  const auto lists = signedLists({listRequest(seed(2), {{seed(2), seed(1)}})});
  TicketKeyring ring = pinnedA();
  ASSERT_EQ(ring.update(parsed(lists[0]), kNow), Result::extended);
  ASSERT_TRUE(ring.chainIsIntact());

  TicketKeyring unsigned_ = ring;
  unsigned_.keys()[1].signature.reset();
  EXPECT_FALSE(unsigned_.chainIsIntact());
  TicketKeyring forged = ring;
  forged.keys()[1].signature->at(5) ^= 1;
  EXPECT_FALSE(forged.chainIsIntact());
  TicketKeyring wrongKid = ring;
  wrongKid.keys()[1].kid = x.kid;
  EXPECT_FALSE(wrongKid.chainIsIntact());
}

TEST_F(TicketKeyringTest, StoredKeyThatIsNotAValidKeyGivesNoKey) {
  TicketKeyring ring = pinnedA();
  ring.keys()[0].publicKey = Bytes(32, 0);  // a small-order point
  EXPECT_FALSE(ring.key(std::nullopt, kNow));
  EXPECT_FALSE(ring.key(a.kid, kNow));
}

TEST_F(TicketKeyringTest, JsonFormAndSealedBytes) {
  const auto lists = signedLists({listRequest(seed(2), {{seed(2), seed(1)}})});
  TicketKeyring ring = pinnedA();
  ASSERT_EQ(ring.update(parsed(lists[0]), kNow), Result::extended);
  const base::Json json = ring.toJson();
  // Bytes as padded standard base64, times as seconds since 2001.
  EXPECT_EQ(json["keys"][0]["publicKey"], base::base64Encode(a.raw));
  EXPECT_DOUBLE_EQ(json["keys"][0]["retiresAt"].get<double>(), (kNow + kHour) / 1e6 - 978'307'200.0);
  EXPECT_FALSE(json["keys"][0].contains("signature"));
  EXPECT_FALSE(json["keys"][1].contains("retiresAt"));
  auto back = TicketKeyring::fromJson(json);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, ring);
  EXPECT_TRUE(back->chainIsIntact());
  EXPECT_TRUE(back->key(std::nullopt, kNow));

  const Bytes sealed = ring.sealedBytes();
  EXPECT_EQ(std::string(sealed.begin(), sealed.end()),
            a.kid + " " + a.publicKey + " " + std::to_string((kNow + kHour) / 1'000'000) + " -\n" + b.kid + " " +
                b.publicKey + " - " + Base64URL::encode(*ring.keys()[1].signature));
  EXPECT_TRUE(TicketKeyring().sealedBytes().empty());

  // Times before 1970 round toward the past.
  TicketKeyring early = ring;
  early.keys()[0].retiresAt = -1'500'000;
  const Bytes earlySealed = early.sealedBytes();
  EXPECT_NE(std::string(earlySealed.begin(), earlySealed.end()).find(" -2 -\n"), std::string::npos);

  struct Case {
    const char* name;
    base::Json json;
  };
  const std::vector<Case> bad = {
      {"no keys", base::Json::object()},
      {"no kid", {{"keys", {{{"publicKey", base::base64Encode(a.raw)}}}}}},
      {"no publicKey", {{"keys", {{{"kid", a.kid}}}}}},
      {"publicKey not base64", {{"keys", {{{"kid", a.kid}, {"publicKey", "@@@@"}}}}}},
      {"retiresAt beyond the clock", {{"keys", {{{"kid", a.kid}, {"publicKey", base::base64Encode(a.raw)},
                                                 {"retiresAt", 1e300}}}}}},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(TicketKeyring::fromJson(c.json));
  }
}

// Retirement times saturate at the end of the clock instead of wrapping.
TEST_F(TicketKeyringTest, RotationAtTheEndOfTheClock) {
  const auto lists = signedLists({listRequest(seed(2), {{seed(2), seed(1)}})});
  TicketKeyring ring = pinnedA();
  const int64_t last = std::numeric_limits<int64_t>::max() - 1;
  ASSERT_EQ(ring.update(parsed(lists[0]), last), Result::extended);
  EXPECT_EQ(ring.keys()[0].retiresAt, std::numeric_limits<int64_t>::max());
  EXPECT_TRUE(ring.key(a.kid, last));
}

TEST(TicketKeyringRotationMessageTest, LabelKidAndKeyText) {
  const Bytes m = TicketKeyring::rotationMessage("0123456789abcdef", "KEY");
  EXPECT_EQ(std::string(m.begin(), m.end()), "halvern/ticket-key/v1\n0123456789abcdef\nKEY");
}

}  // namespace
}  // namespace halvern::halvern_host::server
