/*
 * Checks how the text of a key list reply becomes a TicketKeyList. Small helpers build entries,
 * which the tests join into whole replies. The tests separate three outcomes: a fault of form
 * makes the whole reply malformed, an unusable signature costs only the revocation or certificate
 * that holds it, and entries past a bound are left out. Signatures aren't verified at this stage,
 * so made-up bytes of the right length will do.
 */
#include "HalvernHost/server/TicketKeyList.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "trust-crypto/Base64URL.hpp"
#include "trust-crypto/TicketKeyID.hpp"

namespace halvern::halvern_host::server {
namespace {

using trust_crypto::Base64URL;

// 32 and 64 bytes are the lengths of an Ed25519 public key and signature.
const std::string kKey = Base64URL::encode(Bytes(32, 7));
const std::string kSig = Base64URL::encode(Bytes(64, 9));

// The number becomes the kid as 16 hex digits, so 10 gives "000000000000000a". The certificate is
// inserted as raw JSON, which lets a case pass a broken one.
std::string keyEntry(int i, const std::string& cert = "") {
  return fmt::format(R"({{"kid":"{:016x}","publicKey":"{}"{}}})", i, kKey, cert.empty() ? "" : ",\"cert\":" + cert);
}

// The iat is -i, so it identifies the entry and also shows that negative times are read.
std::string revocationEntry(int i, const std::string& signature = kSig) {
  return fmt::format(R"({{"kid":"{:016x}","root":"00000000000000aa","iat":{},"signature":"{}"}})", i, -i, signature);
}

std::string joined(int count, const std::function<std::string(int)>& entry) {
  std::string out;
  for (int i = 0; i < count; ++i) out += (i ? "," : "") + entry(i);
  return out;
}

std::expected<TicketKeyList, TicketFailure> parse(const std::string& text) {
  return TicketKeyList::parse(base::asBytes(text));
}

TEST(TicketKeyListTest, BarePublicKeyForm) {
  // Absent, empty and null "keys" all mean the same: the single "publicKey" is the list. Unknown
  // members are passed over.
  for (const std::string& text : {R"({"publicKey":")" + kKey + R"("})", R"({"publicKey":")" + kKey + R"(","keys":[]})",
                                  R"({"publicKey":")" + kKey + R"(","keys":null,"other":{"x":[1]}})"}) {
    SCOPED_TRACE(text);
    auto list = parse(text);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->keys.size(), 1u);
    // The reply has no kid here; it is derived from the 32 decoded key bytes.
    EXPECT_EQ(list->keys[0].kid, trust_crypto::TicketKeyID::of(Bytes(32, 7)));
    EXPECT_EQ(list->keys[0].publicKey, kKey);
    EXPECT_FALSE(list->keys[0].signedBy || list->keys[0].signature || list->keys[0].cert);
  }
}

TEST(TicketKeyListTest, MalformedReplies) {
  const std::string certOk = R"({"root":"00000000000000aa","notBefore":1,"notAfter":2,"signature":")" + kSig + "\"}";
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"not json", "{"},
      {"not an object", "[]"},
      {"padded publicKey", R"({"publicKey":")" + kKey + "=\"}"},
      {"no publicKey although keys are listed", "{\"keys\":[" + keyEntry(1) + "]}"},
      {"publicKey of another type", R"({"publicKey":7})"},
      {"keys not an array", R"({"publicKey":")" + kKey + R"(","keys":{}})"},
      {"entry without kid", R"({"publicKey":")" + kKey + R"(","keys":[{"publicKey":"x"}]})"},
      {"certificate missing notBefore",
       R"({"publicKey":")" + kKey + R"(","keys":[)" + keyEntry(1, R"({"root":"r","notAfter":2,"signature":"s"})") + "]}"},
      {"revocation with a string iat", R"({"publicKey":")" + kKey +
                                           R"(","revoked":[{"kid":"k","root":"r","iat":"1","signature":"s"}]})"},
      // Entries past the first 64 are still read as entries.
      {"65th entry mistyped", R"({"publicKey":")" + kKey + "\",\"keys\":[" +
                                  joined(64, [](int i) { return keyEntry(i); }) + R"(,{"kid":1,"publicKey":"x"}]})"},
      {"duplicate member", R"({"publicKey":")" + kKey + R"(","publicKey":")" + kKey + "\"}"},
      {"too deep", R"({"publicKey":")" + kKey + R"(","x":)" + std::string(20, '[') + std::string(20, ']') + "}"},
      {"over the size bound", R"({"publicKey":")" + kKey + R"(","x":")" + std::string(TicketKeyList::maxReplyBytes, 'a') +
                                  "\"}"},
      {"not utf-8", R"({"publicKey":")" + kKey + "\",\"x\":\"\xff\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto list = parse(c.text);
    // Must stop here if a list came back, because error() may only be read when there is no value.
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error(), TicketFailure::malformed);
  }
  // The certificate entry of the good form parses.
  EXPECT_TRUE(parse(R"({"publicKey":")" + kKey + R"(","keys":[)" + keyEntry(1, certOk) + "]}"));
}

TEST(TicketKeyListTest, BoundsAndSkippedEntries) {
  const std::string text = R"({"publicKey":")" + kKey + "\",\"keys\":[" +
                           joined(70, [](int i) { return keyEntry(i); }) + "],\"revoked\":[" +
                           joined(300, [](int i) { return revocationEntry(i, i == 3 ? "bad=" : kSig); }) + "]}";
  auto list = parse(text);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->keys.size(), 64u);
  // Of the 70 keys, numbers 0 to 63 stay, in order.
  EXPECT_EQ(list->keys.back().kid, fmt::format("{:016x}", 63));
  // Of the first 256 revocations, the one with a bad signature is skipped.
  ASSERT_EQ(list->revoked.size(), 255u);
  // With entry 3 skipped, the later ones move up by one, so index 3 holds number 4.
  EXPECT_EQ(list->revoked[3].kid, fmt::format("{:016x}", 4));
  EXPECT_EQ(list->revoked[3].iat, -4);
  // The bound counts entries read, not entries kept: 0 to 255 are read and one is dropped. Were it
  // to count kept entries, number 256 would be last.
  EXPECT_EQ(list->revoked.back().kid, fmt::format("{:016x}", 255));
}

TEST(TicketKeyListTest, CertificatesAndRotationFields) {
  const std::string good = R"({"root":"00000000000000aa","notBefore":10,"notAfter":20,"signature":")" + kSig + "\"}";
  // Decodes properly but is one byte short, whereas the "*" below isn't base64url at all.
  const std::string shortSig =
      R"({"root":"00000000000000aa","notBefore":10,"notAfter":20,"signature":")" + Base64URL::encode(Bytes(63, 1)) + "\"}";
  const std::string badSig = R"({"root":"00000000000000aa","notBefore":10,"notAfter":20,"signature":"*"})";
  const std::string text = R"({"publicKey":")" + kKey + "\",\"keys\":[" + keyEntry(1, good) + "," +
                           keyEntry(2, shortSig) + "," + keyEntry(3, badSig) + "," +
                           R"({"kid":"k","publicKey":"p","signedBy":"s","signature":"g"}]})";
  auto list = parse(text);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->keys.size(), 4u);
  ASSERT_TRUE(list->keys[0].cert);
  EXPECT_EQ(list->keys[0].cert->root, "00000000000000aa");
  // The certificate's JSON names neither kid nor public key; both come from the entry around it.
  EXPECT_EQ(list->keys[0].cert->kid, list->keys[0].kid);
  EXPECT_EQ(list->keys[0].cert->publicKey, kKey);
  EXPECT_EQ(list->keys[0].cert->notBefore, 10);
  EXPECT_EQ(list->keys[0].cert->notAfter, 20);
  EXPECT_EQ(list->keys[0].cert->signature, Bytes(64, 9));
  // Entries whose certificate signature is unusable stay, without it.
  EXPECT_FALSE(list->keys[1].cert);
  EXPECT_FALSE(list->keys[2].cert);
  // Rotation fields are kept as plain text, and even the kid "k" and key "p" pass. Whether a key
  // is usable is decided later, by TicketKeyring.
  EXPECT_EQ(list->keys[3].signedBy, "s");
  EXPECT_EQ(list->keys[3].signature, "g");
}

}  // namespace
}  // namespace halvern::halvern_host::server
