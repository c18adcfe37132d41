/*
 * Checks that secret keys and endpoint ids accept exactly 32 bytes, that a known seed yields its
 * published public key, and how ids are read from and written as hex.
 */
#include "peer-link/PeerLinkSecretKey.hpp"

#include <gtest/gtest.h>

#include "base/Bytes.hpp"
#include "peer-link/PeerLinkEndpointId.hpp"

namespace halvern::peer_link {
namespace {

TEST(PeerLinkSecretKeyTest, KeysAndIdsCheckTheirLength) {
  struct Case {
    const char* name;
    size_t size;
    bool ok;
  };
  const Case cases[] = {{"31 bytes", 31, false}, {"32 bytes", 32, true}, {"33 bytes", 33, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::Bytes bytes(c.size, 7);
    EXPECT_EQ(PeerLinkEndpointId::fromBytes(bytes).has_value(), c.ok);
    EXPECT_EQ(PeerLinkSecretKey::fromBytes(bytes).has_value(), c.ok);
  }
  // RFC 8032 test 1: the public key of an all-known seed.
  auto seed = PeerLinkEndpointId::fromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  ASSERT_TRUE(seed.has_value());
  auto key = PeerLinkSecretKey::fromBytes(seed->bytes());
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->publicKey().hex(), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  EXPECT_FALSE(PeerLinkEndpointId::fromHex("zz").has_value());
  // Upper-case digits are accepted, but hex() writes lower case.
  EXPECT_EQ(PeerLinkEndpointId::fromHex(std::string(64, 'A'))->hex(), std::string(64, 'a'));
  EXPECT_NE(PeerLinkSecretKey::generate().publicKey(), PeerLinkSecretKey::generate().publicKey());
}

}  // namespace
}  // namespace halvern::peer_link
