/*
 * Holds the domain labels to a fixed length, a common shape and mutual difference. A table walks
 * the constants through the same checks, then two domains that end in a zero byte are checked
 * through the classes that supply them. A label that goes into signed bytes cannot change without
 * making earlier signatures fail.
 */
#include "trust-crypto/Labels.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "trust-crypto/AccountLink.hpp"
#include "trust-crypto/ChainRecord.hpp"

namespace halvern::trust_crypto {
namespace {

TEST(LabelsTest, EachLabelHasItsLengthAndForm) {
  struct Case {
    const char* name;
    std::string_view label;
    size_t length;
  };
  const Case cases[] = {
      {"trust list", labels::trustList, 21},
      {"trust statement", labels::trustStatement, 16},
      {"ticket-key certificate", labels::ticketKeyCertificate, 26},
      {"ticket-key revocation", labels::ticketKeyRevocation, 28},
      {"ticket key", labels::ticketKey, 21},
      {"pairing commitment", labels::pairCommit, 22},
      {"owner pairing", labels::pairAtMac, 22},
      {"guest verification", labels::pairGuest, 23},
      {"pair from device", labels::pairFromDevice, 27},
      {"pairing code", labels::pairingCode, 19},
      {"device chain", labels::deviceChain, 16},
      {"device proof", labels::deviceProof, 23},
      {"account link", labels::accountLink, 23},
  };
  // Views compare by content, so two constants with the same text collide here, whatever their
  // addresses.
  std::set<std::string_view> seen;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.label.size(), c.length);
    // product/purpose/version, printable ASCII, version 1.
    EXPECT_TRUE(c.label.starts_with("halvern/"));
    EXPECT_TRUE(c.label.ends_with("/v1"));
    // Leaves out space (0x20) and DEL (0x7F); a byte of 0x80 or more fails too, whether char is
    // signed or not.
    for (char ch : c.label) EXPECT_TRUE(ch > 0x20 && ch < 0x7F) << int(ch);
    EXPECT_TRUE(seen.insert(c.label).second) << "labels must differ";
  }
  // The two labels that carry their 0x00 byte with them.
  EXPECT_EQ(ChainRecord::signatureDomain().size(), 17u);
  // The zero byte counts in the size: 16 + 1 = 17 for the device chain and 23 + 1 = 24 for the
  // account link.
  EXPECT_EQ(ChainRecord::signatureDomain().back(), 0x00);
  EXPECT_EQ(AccountLink::domain().size(), 24u);
  EXPECT_EQ(AccountLink::domain().back(), 0x00);
}

}  // namespace
}  // namespace halvern::trust_crypto
