#include "base/SocketAddress.hpp"

#include <gtest/gtest.h>

namespace halvern::base {
namespace {

TEST(SocketAddressTest, ParsesNumericAddressesOnly) {
  struct Case {
    const char* text;
    const char* formatted;  // null: refused
  };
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
      EXPECT_EQ(parsed.error().kind, SocketError::Kind::invalidAddress);
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    EXPECT_EQ(formatSocketAddress(*parsed), c.formatted);
  }
}

}  // namespace
}  // namespace halvern::base
