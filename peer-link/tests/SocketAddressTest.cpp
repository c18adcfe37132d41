/*
 * Checks the text and byte forms that peers are named by: socket addresses, endpoint ids and
 * secret keys. Addresses go through parse and format, so an accepted text is compared in its
 * normalised form and a refused one by its error kind. Ids and keys are checked for exact length,
 * a known key derivation and their hex form.
 */
#include "peer-link/detail/SocketAddress.hpp"

#include <gtest/gtest.h>

#include "peer-link/PeerLinkEndpointId.hpp"
#include "peer-link/PeerLinkSecretKey.hpp"

namespace halvern::peer_link::detail {
namespace {

TEST(SocketAddressTest, ParsesNumericAddressesOnly) {
  struct Case {
    const char* text;
    const char* formatted;  // null: refused
  };
  // An IPv6 address needs brackets, since its own colons would hide where the port starts, and an
  // IPv4 address may not have them. A mapped IPv4 address comes out as plain IPv4. The port is
  // required, takes digits without a sign and ends at 65535.
  const Case cases[] = {
      {"127.0.0.1:0", "127.0.0.1:0"},
      {"0.0.0.0:65535", "0.0.0.0:65535"},
      {"[::1]:4433", "[::1]:4433"},
      {"[::]:0", "[::]:0"},
      {"[::ffff:10.0.0.1]:5", "10.0.0.1:5"},
      {"127.0.0.1:65536", nullptr},
      {"127.0.0.1:", nullptr},
      {"127.0.0.1", nullptr},
      {"::1:4433", nullptr},
      {"[127.0.0.1]:1", nullptr},
      {"[::1]4433", nullptr},
      {"localhost:1", nullptr},
      {"1.2.3.4:+5", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parseSocketAddress(c.text);
    if (!c.formatted) {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error().kind, PeerLinkError::Kind::invalidArgument);
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    EXPECT_EQ(formatSocketAddress(*parsed), c.formatted);
  }
}

TEST(SocketAddressTest, KeysAndIdsCheckTheirLength) {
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
  // The id type serves here only as a hex decoder: its 32 bytes become the secret seed, not a
  // public key.
  auto key = PeerLinkSecretKey::fromBytes(seed->bytes());
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->publicKey().hex(), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  EXPECT_FALSE(PeerLinkEndpointId::fromHex("zz").has_value());
  // Upper-case hex is accepted but written back in lower case, so one id has one text form.
  EXPECT_EQ(PeerLinkEndpointId::fromHex(std::string(64, 'A'))->hex(), std::string(64, 'a'));
  EXPECT_NE(PeerLinkSecretKey::generate().publicKey(), PeerLinkSecretKey::generate().publicKey());
}

}  // namespace
}  // namespace halvern::peer_link::detail
