/*
 * Checks TicketVerifier with tokens made by a separate test signer. payload() writes the ticket's
 * JSON, runSigner() turns requests into tokens, and verify() judges a token by its keys, Mac,
 * owner account, peer proof and a time that the test passes in. The fixture fetches the data of
 * two signers before each test; tests then adjust the owner rule, the grant record or the keyring
 * on their own verifier. The expected failures also fix an order: the token's shape comes first,
 * then the signature, and only then the strict decoding and the owner rule.
 */
#include "HalvernHost/server/TicketVerifier.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "HalvernHost/server/tests/TestTicketRoot.hpp"
#include "HalvernHost/server/tests/TicketSigner.hpp"
#include "trust-crypto/Base64URL.hpp"
#include "trust-crypto/tests/OpenSslTool.hpp"

namespace halvern::halvern_host::server {
namespace {

using testing::runSigner;
using testing::seed;
using testing::ticketRequest;
using trust_crypto::Base64URL;
using trust_crypto::Ed25519PublicKey;

constexpr int64_t kNow = 1'800'000'000;  // seconds since 1970
// exp counts seconds while verify() takes microseconds, so a row can place the current time
// between two whole seconds.
constexpr int64_t kNowMicros = kNow * 1'000'000;
constexpr int kSigner = 1;  // the pinned key
// The second signer's key is foreign to a fresh verifier and becomes known only when a key list
// brings it in.
constexpr int kStranger = 2;

// Thirty-two bytes in hexadecimal. The letters among the digits matter, as one row writes the same
// key in upper case.
const std::string kViewerHex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const std::string kFingerprint =
    "sha-256 AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89";
// The browser's own fingerprint of the same digest, in lower case.
const std::string kPresentedFingerprint =
    "sha-256 ab:cd:ef:01:23:45:67:89:ab:cd:ef:01:23:45:67:89:ab:cd:ef:01:23:45:67:89:ab:cd:ef:01:23:45:67:89";
// Thirty-two lower-case hexadecimal digits, the form the decoder demands of a grant.
const std::string kGrant = "0123456789abcdef0123456789abcdef";

// The viewer's key as raw bytes, while the ticket carries it as text. value() throws if the
// constant is no longer valid hexadecimal.
Bytes viewerKey() { return trust_crypto::Hex::decode(kViewerHex).value(); }

// Admits one grant for one account, and records what it was asked.
class OneGrant final : public GrantRecord {
 public:
  bool admits(std::string_view grant, std::string_view account, const std::optional<std::string>& sid,
              TicketPermission permission, SessionKind kind, int64_t nowMicros) const override {
    // Set before the decision, so a refused question counts as asked too.
    asked = true;
    lastKind = kind;
    // The sid must be the "s-1" that payload() writes by default; a ticket without one arrives as
    // an empty optional and is refused. Comparing the time shows that verify() passes on the one
    // it was given.
    return grant == kGrant && account == "guest-acct" && sid == std::optional<std::string>("s-1") &&
           permission == TicketPermission::view && nowMicros == kNowMicros;
  }
  // The recorded fields are mutable because admits() is const in the interface.
  mutable bool asked = false;
  mutable SessionKind lastKind = SessionKind::app;
};

// A payload of a version 3 owner ticket for a native viewer, with the
// given members replacing or adding to the defaults ("" drops a member).
std::string payload(const std::string& kid, std::initializer_list<std::pair<std::string, std::string>> changes = {}) {
  // The default exp lies 60 s ahead of kNow, inside the 120 s that the verifier allows.
  std::vector<std::pair<std::string, std::string>> members = {
      {"account", "\"acct-1\""},      {"mac", "\"mac-1\""}, {"exp", std::to_string(kNow + 60)},
      {"clientKey", "\"" + kViewerHex + "\""}, {"kid", "\"" + kid + "\""}, {"sid", "\"s-1\""}};
  // Values are raw JSON, so a string brings its own quotes. This lets a row write a wrong type:
  // "7" for kid gives "kid":7.
  for (const auto& [key, value] : changes) {
    // The projection compares only the key of each pair. A replaced member keeps its place in the
    // payload.
    auto it = std::ranges::find(members, key, &std::pair<std::string, std::string>::first);
    if (it != members.end()) {
      if (value.empty()) {
        members.erase(it);
      } else {
        it->second = value;
      }
    } else if (!value.empty()) {
      // An empty value for a key that is not among the members falls through both branches and
      // changes nothing.
      members.emplace_back(key, value);
    }
  }
  std::string out = "{";
  // A length over 1 means that a member already follows the opening brace, so the first member
  // gets no comma.
  for (const auto& [key, value] : members) out += (out.size() > 1 ? "," : "") + ("\"" + key + "\":" + value);
  return out + "}";
}

// Holds the data of both signers. Each test builds its verifier from them, so a change to its
// owner, grants or keys does not reach another test.
class TicketVerifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The keys come back in the order asked for, which the two assignments below rely on.
    auto keys = testing::signerKeys({kSigner, kStranger});
    signer = keys[0];
    stranger = keys[1];
  }

  // Pins the first signer's key, for the Mac "mac-1" and the owner "acct-1", the values payload()
  // writes by default. There is no grant record until a test sets one.
  [[nodiscard]] TicketVerifier verifier() const {
    return TicketVerifier(Ed25519PublicKey::fromRaw(signer.raw).value(), "mac-1", OwnerAccount::required("acct-1"));
  }

  testing::SignerKey signer, stranger;
};

// Flips one byte of the decoded payload and puts the token back together.
std::string flipPayloadByte(const std::string& token, size_t at) {
  const size_t dot = token.find('.');
  Bytes payload = Base64URL::decode(token.substr(0, dot)).value();
  // In a default payload, byte 12 is the first letter of acct-1: 'a', 0x61, becomes 0x60, a
  // backquote. The JSON and the kid stay readable, so the token gets as far as the signature check
  // and fails there. at() throws if the index lies past the end.
  payload.at(at) ^= 0x01;
  return Base64URL::encode(payload) + token.substr(dot);
}

// Each row is a payload, the key that signs it, the proof shown by the viewer and the expected
// result. Rows that stop early take the defaults: the pinned signer, the peer key, success, and
// kNowMicros as the time.
TEST_F(TicketVerifierTest, IndependentlySignedTicketsAndTheirFailures) {
  // Selects the overload of verify() that the row calls.
  enum class Proof { peerKey, fingerprint, none };
  struct Case {
    const char* name;
    std::string payload;
    int signedBy = kSigner;
    Proof proof = Proof::peerKey;
    std::optional<TicketFailure> failure = std::nullopt;  // none: verifies
    int64_t nowMicros = kNowMicros;
  };
  const std::string kid = signer.kid;
  // A ticket names exactly one peer proof, so clientKey has to go when the fingerprint comes in.
  const std::string browser =
      payload(kid, {{"clientKey", ""}, {"fingerprint", "\"" + kFingerprint + "\""}});
  std::string upper = kViewerHex;
  std::ranges::transform(upper, upper.begin(), ::toupper);
  // In the 30.5 s row, exp is kNow - 31 and the time is half a second before kNow, which leaves
  // 30.5 s between them. For the rows at the ends of the integer range, multiplying exp by
  // 1,000,000 would overflow, which is undefined for signed integers, so the comparison has to be
  // made in a way that avoids it.
  const std::vector<Case> cases = {
      {"owner app ticket", payload(kid)},
      {"older form without kid and sid", payload(kid, {{"kid", ""}, {"sid", ""}})},
      {"clientKey in upper case", payload(kid, {{"clientKey", "\"" + upper + "\""}})},
      {"browser ticket, fingerprint written otherwise", browser, kSigner, Proof::fingerprint},
      {"no peer check", browser, kSigner, Proof::none},
      {"another Mac", payload(kid, {{"mac", "\"mac-2\""}}), kSigner, Proof::peerKey, TicketFailure::wrongMac},
      {"another account", payload(kid, {{"account", "\"acct-2\""}}), kSigner, Proof::peerKey,
       TicketFailure::wrongAccount},
      {"another viewer key", payload(kid, {{"clientKey", "\"" + std::string(64, 'e') + "\""}}), kSigner,
       Proof::peerKey, TicketFailure::wrongPeer},
      {"browser ticket shown by a native viewer", browser, kSigner, Proof::peerKey, TicketFailure::wrongPeer},
      {"app ticket shown by a browser", payload(kid), kSigner, Proof::fingerprint, TicketFailure::wrongPeer},
      {"another fingerprint",
       payload(kid, {{"clientKey", ""}, {"fingerprint", "\"" + kFingerprint.substr(0, kFingerprint.size() - 1) + "8\""}}),
       kSigner, Proof::fingerprint, TicketFailure::wrongPeer},
      // Boundaries of the clock allowances: 30 s behind, 120 s ahead.
      {"exp exactly 30 s ago", payload(kid, {{"exp", std::to_string(kNow - 30)}})},
      {"exp 30.5 s ago", payload(kid, {{"exp", std::to_string(kNow - 31)}}), kSigner, Proof::peerKey,
       TicketFailure::expired, kNowMicros - 500'000},
      {"exp 120 s ahead", payload(kid, {{"exp", std::to_string(kNow + 120)}})},
      {"exp 121 s ahead", payload(kid, {{"exp", std::to_string(kNow + 121)}}), kSigner, Proof::peerKey,
       TicketFailure::tooFarAhead},
      // The ends of the range stay defined.
      {"exp at the largest integer", payload(kid, {{"exp", std::to_string(std::numeric_limits<int64_t>::max())}}),
       kSigner, Proof::peerKey, TicketFailure::tooFarAhead},
      {"exp at the smallest integer", payload(kid, {{"exp", std::to_string(std::numeric_limits<int64_t>::min())}}),
       kSigner, Proof::peerKey, TicketFailure::expired},
      {"negative exp", payload(kid, {{"exp", "-1"}}), kSigner, Proof::peerKey, TicketFailure::expired},
      {"now at the largest time", payload(kid), kSigner, Proof::peerKey, TicketFailure::expired,
       std::numeric_limits<int64_t>::max()},
      {"now at the smallest time", payload(kid), kSigner, Proof::peerKey, TicketFailure::tooFarAhead,
       std::numeric_limits<int64_t>::min()},
      // Keys.
      {"a kid no key has", payload("0123456789abcdef"), kSigner, Proof::peerKey, TicketFailure::unknownKey},
      {"signed by another key under the pinned kid", payload(kid), kStranger, Proof::peerKey,
       TicketFailure::badSignature},
      {"signed by another key, no kid", payload(kid, {{"kid", ""}, {"sid", ""}}), kStranger, Proof::peerKey,
       TicketFailure::badSignature},
      {"kid of another type", payload(kid, {{"kid", "7"}}), kSigner, Proof::peerKey, TicketFailure::malformed},
      // Strict decoding, after a valid signature.
      {"duplicate key", payload(kid).substr(0, payload(kid).size() - 1) + ",\"mac\":\"mac-1\"}", kSigner,
       Proof::peerKey, TicketFailure::malformed},
      {"unknown key", payload(kid, {{"extra", "1"}}), kSigner, Proof::peerKey, TicketFailure::malformed},
      {"nested value", payload(kid, {{"account", "{\"id\":\"acct-1\"}"}}), kSigner, Proof::peerKey,
       TicketFailure::malformed},
      {"maxSession 86,400", payload(kid, {{"maxSession", "86400"}})},
      {"maxSession 86,401", payload(kid, {{"maxSession", "86401"}}), kSigner, Proof::peerKey,
       TicketFailure::malformed},
      {"preview scope", payload(kid, {{"scope", "\"preview\""}})},
      {"session scope written out", payload(kid, {{"scope", "\"session\""}}), kSigner, Proof::peerKey,
       TicketFailure::malformed},
      // Decoding waits for the signature: a forged ticket that is also
      // malformed fails on its signature.
      {"unknown key under a forged signature", payload(kid, {{"extra", "1"}}), kStranger, Proof::peerKey,
       TicketFailure::badSignature},
      {"owner rule of the decoded ticket under a forged signature", payload(kid, {{"account", "\"acct-2\""}}),
       kStranger, Proof::peerKey, TicketFailure::badSignature},
  };
  // All payloads are signed in one run. The requests follow the order of the table, and answers[i]
  // is taken as the token of cases[i].
  std::vector<base::Json> requests;
  for (const Case& c : cases) requests.push_back(ticketRequest(c.signedBy, c.payload));
  const auto answers = runSigner(requests);
  const TicketVerifier v = verifier();
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string token = answers[i].value("token", "");
    // std::expected needs some value before the switch; each of the three proofs overwrites it.
    std::expected<Ticket, TicketFailure> result = std::unexpected(TicketFailure::malformed);
    switch (c.proof) {
      // The argument's type picks the check: bytes are compared as a viewer key, text as a
      // fingerprint. The call without a proof skips the peer check, so it accepts the browser
      // ticket although nothing was shown.
      case Proof::peerKey: result = v.verify(token, viewerKey(), c.nowMicros); break;
      case Proof::fingerprint:
        result = v.verify(token, kPresentedFingerprint, c.nowMicros);
        break;
      case Proof::none: result = v.verify(token, c.nowMicros); break;
    }
    if (c.failure) {
      ASSERT_FALSE(result) << "verified";
      // Comparing the texts makes a mismatch readable in the test output.
      EXPECT_EQ(result.error().text(), TicketFailure(*c.failure).text());
      // Only a key the keyring lacks is worth fetching the key list for.
      EXPECT_EQ(result.error().asksForKeyList(), *c.failure == TicketFailure::unknownKey);
    } else {
      ASSERT_TRUE(result) << result.error().text();
      EXPECT_EQ(result->account, "acct-1");
    }
  }
}

TEST_F(TicketVerifierTest, TokenShapeIsCheckedBeforeAnythingElse) {
  const auto answers = runSigner({ticketRequest(kSigner, payload(signer.kid))});
  const std::string good = answers[0].value("token", "");
  // A token is the payload and the signature, both in Base64URL, joined by one dot. The dot is not
  // in that alphabet, so the first one found is the separator.
  const size_t dot = good.find('.');
  const std::string payloadPiece = good.substr(0, dot);
  const TicketVerifier v = verifier();
  struct Case {
    const char* name;
    std::string token;
    TicketFailure failure;
  };
  // The flipped signature character is the last but one. The 64 bytes of an Ed25519 signature take
  // 86 characters, the last of which carries only two bits of data, so changing that one could
  // spoil the encoding itself. Writing B for A and A for anything else always makes a difference.
  // The row with [1] could not pass the signature check either, yet it is malformed, so the look
  // at the payload comes first.
  const std::vector<Case> cases = {
      {"no dot", payloadPiece, TicketFailure::malformed},
      {"two dots", good + ".", TicketFailure::malformed},
      {"padding on the payload", payloadPiece + "=" + good.substr(dot), TicketFailure::malformed},
      {"standard alphabet", "+" + good.substr(1), TicketFailure::malformed},
      // An empty signature piece decodes; it then fails as a signature.
      {"empty signature", payloadPiece + ".", TicketFailure::badSignature},
      {"flipped signature byte", good.substr(0, good.size() - 2) + (good[good.size() - 2] == 'A' ? "B" : "A") +
                                     good.back(),
       TicketFailure::badSignature},
      {"flipped payload byte", flipPayloadByte(good, 12), TicketFailure::badSignature},
      {"payload not an object", Base64URL::encode(base::asBytes("[1]")) + good.substr(dot), TicketFailure::malformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = v.verify(c.token, viewerKey(), kNowMicros);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), c.failure.text());
  }
  // The untouched token verifies, so the failures above come from the changes made to it.
  EXPECT_TRUE(v.verify(good, viewerKey(), kNowMicros));
}

// A correctly signed ticket over the length bound is refused on its size.
TEST_F(TicketVerifierTest, OversizedTokenIsMalformedEvenWhenSigned) {
  // The account alone takes more than 8,600 characters in Base64URL, as every 3 bytes become 4
  // characters.
  const std::string big = payload(signer.kid, {{"account", "\"" + std::string(6'500, 'a') + "\""}});
  const auto answers = runSigner({ticketRequest(kSigner, big)});
  const std::string token = answers[0].value("token", "");
  // Stops the test if the bound is ever raised past this token, since it would then no longer
  // exercise the size rule.
  ASSERT_GT(token.size(), TicketVerifier::maxTokenLength);
  TicketVerifier v = verifier();
  // With the owner rule off, the long account name cannot be the reason for the refusal.
  v.owner = OwnerAccount::unchecked();
  const auto result = v.verify(token, viewerKey(), kNowMicros);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), TicketFailure::malformed);
}

TEST_F(TicketVerifierTest, GuestTicketsNeedAGrantRecordThatAdmitsThem) {
  const std::string guest = payload(signer.kid, {{"account", "\"guest-acct\""},
                                                 {"role", "\"guest\""},
                                                 {"permission", "\"view\""},
                                                 {"grant", "\"" + kGrant + "\""}});
  // Differs from the first guest ticket only in its grant. It is correctly signed and decodes, so
  // the refusal has to come from the grant record.
  const std::string otherGrant = payload(signer.kid, {{"account", "\"guest-acct\""},
                                                      {"role", "\"guest\""},
                                                      {"permission", "\"view\""},
                                                      {"grant", "\"" + std::string(32, 'f') + "\""}});
  const std::string owner = payload(signer.kid);
  const auto answers = runSigner({ticketRequest(kSigner, guest), ticketRequest(kSigner, otherGrant),
                                  ticketRequest(kSigner, owner)});
  TicketVerifier v = verifier();
  v.owner = OwnerAccount::unchecked();
  // No grant record: refused, even though the owner rule would pass.
  EXPECT_EQ(v.verify(answers[0]["token"].get<std::string>(), viewerKey(), kNowMicros).error(),
            TicketFailure::notApproved);

  auto grants = std::make_shared<OneGrant>();
  // The test keeps its own pointer to the record, so it can read what verify() asked.
  v.grants = grants;
  const auto admitted = v.verify(answers[0]["token"].get<std::string>(), viewerKey(), kNowMicros);
  ASSERT_TRUE(admitted);
  // The grant and permission in the session role are those of the ticket, and a "view" permission
  // does not allow input.
  EXPECT_EQ(admitted->sessionRole(), SessionRole::guest(kGrant, TicketPermission::view));
  EXPECT_FALSE(admitted->sessionRole().allowsInput());
  EXPECT_EQ(grants->lastKind, SessionKind::app);
  EXPECT_EQ(v.verify(answers[1]["token"].get<std::string>(), viewerKey(), kNowMicros).error(),
            TicketFailure::notApproved);

  // The grant record is never asked about an owner's ticket.
  grants->asked = false;
  // The two guest tickets had set the flag, hence the reset. An unknown owner refuses even the
  // account that the fixture's verifier would accept.
  v.owner = OwnerAccount::unknown();
  EXPECT_EQ(v.verify(answers[2]["token"].get<std::string>(), viewerKey(), kNowMicros).error(),
            TicketFailure::wrongAccount);
  EXPECT_FALSE(grants->asked);
}

// Checks with a second implementation what the signature covers, so an error shared by the signer
// and the verifier would show up here.
TEST_F(TicketVerifierTest, OpensslVerifiesTheSignatureOverThePayloadBytesAlone) {
  // The command is optional on the machine; without it the test is skipped and does not fail.
  if (!trust_crypto::testing::haveOpenSsl()) GTEST_SKIP() << "no openssl command";
  const auto answers = runSigner({ticketRequest(kSigner, payload(signer.kid))});
  const std::string token = answers[0].value("token", "");
  const size_t dot = token.find('.');
  const Bytes payloadBytes = Base64URL::decode(token.substr(0, dot)).value();
  const Bytes signature = Base64URL::decode(token.substr(dot + 1)).value();
  // The signed message is the decoded payload. Signing the Base64URL text in front of the dot
  // would give a different message, which the second call shows to be refused.
  EXPECT_TRUE(trust_crypto::testing::opensslVerifiesEd25519(signer.raw, payloadBytes, signature));
  // Not over the token text, nor with anything before the payload.
  EXPECT_FALSE(trust_crypto::testing::opensslVerifiesEd25519(signer.raw, base::asBytes(token.substr(0, dot)),
                                                             signature));
  EXPECT_TRUE(verifier().verify(token, viewerKey(), kNowMicros));
}

TEST_F(TicketVerifierTest, PublicKeyTextMustBeStrictBase64URLOfAUsableKey) {
  EXPECT_TRUE(TicketVerifier::fromPublicKeyBase64URL(signer.publicKey, "mac-1", OwnerAccount::unchecked()));
  // The trailing "=" would not alter the key's bytes, but padding is refused here as it is in a
  // token.
  EXPECT_EQ(TicketVerifier::fromPublicKeyBase64URL(signer.publicKey + "=", "mac-1", OwnerAccount::unchecked()).error(),
            TicketFailure::malformed);
  EXPECT_EQ(TicketVerifier::fromPublicKeyBase64URL(Base64URL::encode(Bytes(32, 0)), "mac-1", OwnerAccount::unchecked())
                .error(),
            TicketFailure::malformed);
}

// After a rotation the old key signs tickets for one more hour; a ticket
// without kid is checked with the newest key whatever the time.
TEST_F(TicketVerifierTest, RetiredKeyIsUnknownOnceItsHourHasPassed) {
  // The list is signed by the second signer and names both keys; after the update that signer's
  // key is the newest and the pinned one is retired.
  const auto lists = testing::signedLists({testing::listRequest(seed(kStranger), {{seed(kStranger), seed(kSigner)}})});
  auto list = TicketKeyList::parse(base::asBytes(lists[0]));
  ASSERT_TRUE(list);
  TicketVerifier v = verifier();
  // The list is taken in exactly one hour, 3,600,000,000 microseconds, before kNowMicros. The
  // retired key's last valid moment is therefore kNowMicros - 1.
  ASSERT_EQ(v.keys.update(*list, kNowMicros - 3'600'000'000), TicketKeyring::UpdateResult::extended);
  const std::string older = payload(signer.kid, {{"kid", ""}, {"sid", ""}});
  const auto answers = runSigner({ticketRequest(kSigner, payload(signer.kid)), ticketRequest(kStranger, older),
                                  ticketRequest(kSigner, older), ticketRequest(kStranger, payload(stranger.kid))});
  // The same token passes one microsecond before the hour is over and is unknown at the full hour,
  // so the end of the hour is not included.
  EXPECT_EQ(v.verify(answers[0]["token"].get<std::string>(), viewerKey(), kNowMicros - 1).value().kid, signer.kid);
  EXPECT_EQ(v.verify(answers[0]["token"].get<std::string>(), viewerKey(), kNowMicros).error(),
            TicketFailure::unknownKey);
  EXPECT_TRUE(v.verify(answers[1]["token"].get<std::string>(), viewerKey(), kNowMicros));
  // Without a kid no key is looked up by name. The newest key is tried, and the retired key's
  // signature does not match it, so the failure is badSignature and not unknownKey.
  EXPECT_EQ(v.verify(answers[2]["token"].get<std::string>(), viewerKey(), kNowMicros).error(),
            TicketFailure::badSignature);
  EXPECT_TRUE(v.verify(answers[3]["token"].get<std::string>(), viewerKey(), kNowMicros));
}

// Copies share the platform key of the pinned key; several threads verify
// with their own copies at once.
TEST_F(TicketVerifierTest, CopiesVerifyOnSeveralThreadsAtOnce) {
  // The second token names the pinned kid but is signed by the other key, so it gets as far as the
  // signature check.
  const auto answers = runSigner({ticketRequest(kSigner, payload(signer.kid)), ticketRequest(kStranger, payload(signer.kid))});
  const std::string good = answers[0].value("token", "");
  const std::string forged = answers[1].value("token", "");
  const TicketVerifier shared = verifier();
  // Each thread writes only its own element, so no lock is needed. This relies on int elements;
  // std::vector<bool> packs several into one byte.
  std::vector<int> verified(4, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < verified.size(); ++t) {
    // The verifier is copied into the lambda on the main thread, before the new thread starts. t
    // is captured by value because the loop goes on changing it.
    threads.emplace_back([&, t, copy = shared] {
      for (int i = 0; i < 25; ++i) {
        // A good token adds one and an accepted forgery takes one away: 25 clean rounds end at 25,
        // and a single accepted forgery among them at 24.
        verified[t] += copy.verify(good, viewerKey(), kNowMicros).has_value();
        verified[t] -= copy.verify(forged, viewerKey(), kNowMicros).has_value();
      }
    });
  }
  // The counts may be read only after the threads have been joined.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(verified, std::vector<int>(4, 25));
}

TEST(TicketFingerprintTest, FormAndComparison) {
  const std::string lowerPairs =
      "sha-256 ab:cd:ef:01:23:45:67:89:ab:cd:ef:01:23:45:67:89:ab:cd:ef:01:23:45:67:89:ab:cd:ef:01:23:45:67:89";
  EXPECT_TRUE(TicketVerifier::isSHA256(kFingerprint));
  EXPECT_TRUE(TicketVerifier::sameFingerprint(kFingerprint, lowerPairs));
  // Without colons it does not split into 32 pairs, whatever the digest.
  const std::string bare = "sha-256 " + TicketVerifier::normalizeFingerprint(lowerPairs).substr(7);
  // The normalized form is "sha-256" directly followed by the digits. substr(7) cuts off those
  // seven characters, which leaves the 64 digits without colons.
  EXPECT_FALSE(TicketVerifier::isSHA256(bare));
  EXPECT_FALSE(TicketVerifier::sameFingerprint(bare, lowerPairs));
  EXPECT_FALSE(TicketVerifier::isSHA256("sha-1 ab:cd"));
  // One pair too many, 33 in place of 32; the next line has the right count but a letter that is
  // not hexadecimal.
  EXPECT_FALSE(TicketVerifier::isSHA256(lowerPairs + ":00"));
  EXPECT_FALSE(TicketVerifier::isSHA256(lowerPairs.substr(0, lowerPairs.size() - 1) + "g"));
  // The last digit is 8 in place of 9, so a difference in a single digit is enough.
  EXPECT_FALSE(TicketVerifier::sameFingerprint(lowerPairs, lowerPairs.substr(0, lowerPairs.size() - 1) + "8"));
  // Normalizing lowers the case and drops the space and the colons but keeps the hyphen. It does
  // not judge the form: this text has only two pairs.
  EXPECT_EQ(TicketVerifier::normalizeFingerprint("SHA-256 AB:CD"), "sha-256abcd");
}

}  // namespace
}  // namespace halvern::halvern_host::server
