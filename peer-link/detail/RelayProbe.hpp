#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "base/Bytes.hpp"
#include "base/SocketAddress.hpp"

namespace halvern::peer_link::detail {

// The relay's UDP address probe: an endpoint sends a request with a random
// transaction id, the relay answers with the same id and the source address
// it saw. The id (12 random bytes) ties an answer to its request, so an
// off-path sender cannot plant a false address.
//   request:  "HVRP" 0x01 id[12]
//   response: "HVRP" 0x02 id[12] family(4|6) port[2] address[4|16]
struct RelayProbe {
  static constexpr size_t kIdSize = 12;
  using Id = std::array<uint8_t, kIdSize>;

  [[nodiscard]] static base::Bytes encodeRequest(const Id& id);
  [[nodiscard]] static base::Bytes encodeResponse(const Id& id, const base::SocketAddress& seen);
  // The id of a request; nothing for any other datagram.
  [[nodiscard]] static std::optional<Id> decodeRequest(base::ByteView datagram);
  // The address of a response to `expected`; nothing for any other datagram.
  [[nodiscard]] static std::optional<base::SocketAddress> decodeResponse(base::ByteView datagram,
                                                                         const Id& expected);
};

// The relay's default UDP port, for probes and QUIC.
inline constexpr uint16_t kRelayDefaultUdpPort = 7842;

}  // namespace halvern::peer_link::detail
