/*
 * Builds and parses the UDP datagrams by which an endpoint learns the address a relay sees for it.
 * Requests and responses share a prefix of magic, type and id, written by putPrefix() and checked
 * by hasPrefix(). The decoders answer nothing on a mismatch, so a caller can tell other datagrams
 * apart.
 */
#include "peer-link/detail/RelayProbe.hpp"

#include <algorithm>
#include <string_view>

namespace halvern::peer_link::detail {
namespace {

constexpr std::string_view kMagic = "HVRP";
constexpr uint8_t kRequest = 1;
constexpr uint8_t kResponse = 2;
constexpr size_t kPrefix = 4 + 1 + RelayProbe::kIdSize;

void putPrefix(base::Bytes& out, uint8_t type, const RelayProbe::Id& id) {
  out.insert(out.end(), kMagic.begin(), kMagic.end());
  out.push_back(type);
  out.insert(out.end(), id.begin(), id.end());
}

bool hasPrefix(base::ByteView datagram, uint8_t type) {
  // The size test comes first: it keeps the magic comparison and datagram[4] inside the datagram.
  return datagram.size() >= kPrefix && std::equal(kMagic.begin(), kMagic.end(), datagram.begin()) &&
         datagram[4] == type;
}

}  // namespace

base::Bytes RelayProbe::encodeRequest(const Id& id) {
  base::Bytes out;
  putPrefix(out, kRequest, id);
  return out;
}

base::Bytes RelayProbe::encodeResponse(const Id& id, const base::SocketAddress& seen) {
  base::Bytes out;
  putPrefix(out, kResponse, id);
  auto address = seen.address();
  // A dual-stack socket reports an IPv4 sender as a v4-mapped IPv6 address; unwrapping it gives
  // the 4-byte form and family 4.
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
  }
  const auto bytes = base::ipAddressBytes(address);
  out.push_back(bytes.size == 4 ? 4 : 6);
  // High byte first: port 7842 goes out as 1E A2.
  out.push_back(static_cast<uint8_t>(seen.port() >> 8));
  out.push_back(static_cast<uint8_t>(seen.port()));
  const auto view = bytes.view();
  out.insert(out.end(), view.begin(), view.end());
  return out;
}

std::optional<RelayProbe::Id> RelayProbe::decodeRequest(base::ByteView datagram) {
  if (datagram.size() != kPrefix || !hasPrefix(datagram, kRequest)) {
    return std::nullopt;
  }
  Id id{};
  std::copy_n(datagram.begin() + 5, kIdSize, id.begin());
  return id;
}

std::optional<base::SocketAddress> RelayProbe::decodeResponse(base::ByteView datagram, const Id& expected) {
  // Prefix, family and port make 20 bytes, the least that the reads below need.
  if (!hasPrefix(datagram, kResponse) || datagram.size() < kPrefix + 3 ||
      !std::equal(expected.begin(), expected.end(), datagram.begin() + 5)) {
    return std::nullopt;
  }
  const uint8_t family = datagram[kPrefix];
  const uint16_t port = static_cast<uint16_t>((datagram[kPrefix + 1] << 8) | datagram[kPrefix + 2]);
  const auto rest = datagram.subspan(kPrefix + 3);
  // Family and length must agree: a whole response is 24 bytes for IPv4 and 36 for IPv6.
  if (family == 4 && rest.size() == 4) {
    boost::asio::ip::address_v4::bytes_type b{};
    std::copy(rest.begin(), rest.end(), b.begin());
    return base::SocketAddress(boost::asio::ip::address_v4(b), port);
  }
  if (family == 6 && rest.size() == 16) {
    boost::asio::ip::address_v6::bytes_type b{};
    std::copy(rest.begin(), rest.end(), b.begin());
    return base::SocketAddress(boost::asio::ip::address_v6(b), port);
  }
  return std::nullopt;
}

}  // namespace halvern::peer_link::detail
