/*
 * Round-trips relay probe requests and responses through their encoders and decoders, then damages
 * them one way at a time. A response decodes only with the id of the request it answers, and both
 * decoders must reject input whose length or content is off by a single byte.
 */
#include "peer-link/detail/RelayProbe.hpp"

#include <gtest/gtest.h>

namespace halvern::peer_link::detail {
namespace {

TEST(RelayProbeTest, ResponseCarriesTheSeenAddress) {
  const RelayProbe::Id id{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  struct Case {
    const char* seen;
    const char* decoded;
  };
  const std::vector<Case> cases = {
      {"192.0.2.7:40000", "192.0.2.7:40000"},
      {"[2001:db8::1]:1", "[2001:db8::1]:1"},
      // A mapped IPv4 source (dual-stack socket) is answered as IPv4.
      {"[::ffff:198.51.100.3]:7842", "198.51.100.3:7842"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seen);
    const auto seen = base::parseSocketAddress(c.seen);
    ASSERT_TRUE(seen.has_value());
    const auto response = RelayProbe::encodeResponse(id, *seen);
    const auto decoded = RelayProbe::decodeResponse(response, id);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(base::formatSocketAddress(*decoded), c.decoded);
    // An answer to another request is not ours.
    RelayProbe::Id other = id;
    // Flipping the lowest bit of the last byte turns 12 into 13, so a decoder that compared only
    // part of the id would be caught.
    other[11] ^= 1;
    EXPECT_FALSE(RelayProbe::decodeResponse(response, other).has_value());
    // Nor is a truncated or extended one, nor a request.
    EXPECT_FALSE(RelayProbe::decodeResponse(base::ByteView(response).first(response.size() - 1), id));
    auto longer = response;
    longer.push_back(0);
    EXPECT_FALSE(RelayProbe::decodeResponse(longer, id));
    EXPECT_FALSE(RelayProbe::decodeRequest(response));
  }
}

TEST(RelayProbeTest, RequestsAreExact) {
  const RelayProbe::Id id{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  auto request = RelayProbe::encodeRequest(id);
  EXPECT_EQ(RelayProbe::decodeRequest(request), id);
  request.push_back(0);
  EXPECT_FALSE(RelayProbe::decodeRequest(request));
  // The length is restored first, so the refusal below can come only from the changed first byte.
  request.pop_back();
  request[0] = 'X';
  EXPECT_FALSE(RelayProbe::decodeRequest(request));
}

}  // namespace
}  // namespace halvern::peer_link::detail
