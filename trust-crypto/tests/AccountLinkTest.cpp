/*
 * Tests the statement that ties an account name to a device chain: signing, verification and the
 * JSON form. The fixture signs one statement for "acct-42" with a new key, and the tests copy it,
 * damage one field and ask verify again. Two checks leave the library: the openssl command
 * verifies the signature over the raw message, and Python parses the JSON.
 */
#include "trust-crypto/AccountLink.hpp"

#include <gtest/gtest.h>

#include "trust-crypto/Hex.hpp"
#include "trust-crypto/LowS.hpp"
#include "trust-crypto/SoftwareChainSigner.hpp"
#include "trust-crypto/tests/ChainFixtures.hpp"
#include "test-support/PythonJsonOracle.hpp"
#include "trust-crypto/tests/OpenSslTool.hpp"

namespace halvern::trust_crypto {
namespace {

using base::Bytes;

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(c));
  return s;
}

class AccountLinkTest : public ::testing::Test {
 protected:
  // Must stay declared before statement, whose initializer signs with it; members are initialized
  // in declaration order.
  SoftwareChainSigner signer{P256PrivateKey::generate().value()};
  AccountLink::Statement statement = AccountLink::sign("acct-42", Bytes(32, 0x9A), signer).value();
};

TEST_F(AccountLinkTest, SignProducesHexFields) {
  EXPECT_EQ(statement.genesisHash, Hex::encode(Bytes(32, 0x9A)));
  EXPECT_EQ(statement.signerKey, Hex::encode(signer.publicKeyX963()));
  // The signature is raw r and s, 32 bytes each, so 64 bytes become 128 hex digits.
  EXPECT_EQ(statement.signature.size(), 128u);
  EXPECT_TRUE(LowS::isLow(Hex::decode(statement.signature).value()));
  // The genesis hash is written as given, whatever its length.
  EXPECT_EQ(AccountLink::sign("a", Bytes{1, 2, 3}, signer)->genesisHash, "010203");
}

TEST_F(AccountLinkTest, VerifyCases) {
  AccountLink::Statement otherHash = statement;
  // The signature does not cover this field and verify does not judge it, so the case built from
  // this copy still expects true.
  otherHash.genesisHash = "00";
  AccountLink::Statement upperHex = statement;
  upperHex.signerKey = upper(upperHex.signerKey);
  upperHex.signature = upper(upperHex.signature);
  AccountLink::Statement oddSignature = statement;
  // Leaves 127 digits, which cannot pair up into bytes.
  oddSignature.signature.pop_back();
  AccountLink::Statement shortSignature = statement;
  // 126 digits are valid hex but give 63 bytes, so the length check is reached, not the hex check.
  shortSignature.signature.resize(126);
  AccountLink::Statement notAPoint = statement;
  // Has the right length and prefix for an uncompressed key, but x = 0, y = 0 does not satisfy the
  // P-256 equation.
  notAPoint.signerKey = "04" + std::string(128, '0');
  AccountLink::Statement highS = statement;
  // Unlike ChainRecord::hasValidSignature, verify here takes either form of s.
  highS.signature = Hex::encode(testing::otherS(Hex::decode(statement.signature).value()));
  struct Case {
    const char* name;
    AccountLink::Statement statement;
    std::string account;
    bool ok;
  };
  const Case cases[] = {
      {"as signed", statement, "acct-42", true},
      {"one character changed", statement, "acct-43", false},
      {"other letter case", statement, "ACCT-42", false},
      {"other genesis hash", otherHash, "acct-42", true},
      {"upper-case hex", upperHex, "acct-42", true},
      {"high s accepted", highS, "acct-42", true},
      {"odd hex digits", oddSignature, "acct-42", false},
      {"63-byte signature", shortSignature, "acct-42", false},
      {"key not a point", notAPoint, "acct-42", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AccountLink::verify(c.statement, c.account), c.ok);
  }
}

TEST_F(AccountLinkTest, EmptyAccountSignsTheLabelAlone) {
  auto empty = AccountLink::sign("", Bytes(32, 0), signer);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(AccountLink::verify(*empty, ""));
  EXPECT_FALSE(AccountLink::verify(*empty, " "));
  // The skip comes after the in-process checks, so those still run where the command is absent.
  if (!testing::haveOpenSsl()) GTEST_SKIP() << "no openssl command";
  const Bytes raw = Hex::decode(empty->signature).value();
  // With an empty account nothing follows the label, so the message given to openssl is domain()
  // by itself.
  EXPECT_TRUE(testing::opensslVerifiesP256(signer.publicKeyX963(), AccountLink::domain(), p256SignatureToDer(raw).value()));
}

TEST_F(AccountLinkTest, JsonForm) {
  const std::string json = statement.json();
  // Compares the exact text, which fixes the member order and the absence of spaces.
  EXPECT_EQ(json, "{\"genesisHash\":\"" + statement.genesisHash + "\",\"signerKey\":\"" + statement.signerKey +
                      "\",\"signature\":\"" + statement.signature + "\"}");
  EXPECT_EQ(AccountLink::Statement::fromJson(json), statement);
  // Members in any order, extra members ignored.
  auto reordered = AccountLink::Statement::fromJson(
      "{\"signature\":\"aa\",\"extra\":1,\"signerKey\":\"bb\",\"genesisHash\":\"cc\"}");
  ASSERT_TRUE(reordered.has_value());
  // The initializer order is genesisHash, signerKey, signature. Values this short show that
  // fromJson does not check lengths.
  EXPECT_EQ(*reordered, (AccountLink::Statement{"cc", "bb", "aa"}));
  struct Case {
    const char* name;
    const char* text;
    const char* field;
  };
  const Case cases[] = {
      {"not json", "{", "json"},
      {"array", "[]", "json"},
      {"missing signature", "{\"genesisHash\":\"a\",\"signerKey\":\"b\"}", "signature"},
      {"number", "{\"genesisHash\":1,\"signerKey\":\"b\",\"signature\":\"c\"}", "genesisHash"},
      {"null", "{\"genesisHash\":\"a\",\"signerKey\":null,\"signature\":\"c\"}", "signerKey"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A parse failure or a non-object reports "json"; otherwise the error names the member that is
    // missing or not a string.
    EXPECT_EQ(AccountLink::Statement::fromJson(c.text).error(), TrustFormatError::invalidField(c.field));
  }
}

TEST_F(AccountLinkTest, PythonReadsOurJson) {
  const std::string script = "import json,sys; d=json.load(sys.stdin); "
                             "sys.exit(0 if list(d)==['genesisHash','signerKey','signature'] and d['signerKey']=='" +
                             statement.signerKey + "' else 1)";
  // Python dicts keep insertion order, so comparing list(d) also checks the order in which the
  // members were written.
  const auto python = test_support::runPython(script, statement.json());
  EXPECT_EQ(python.exitCode, 0) << python.errors;
}

}  // namespace
}  // namespace halvern::trust_crypto
