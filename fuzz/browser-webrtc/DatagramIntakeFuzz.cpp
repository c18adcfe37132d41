// The host's intake of one datagram: sorted by its first byte (STUN, DTLS,
// TURN ChannelData, unknown), a STUN server's Binding answer picked out,
// then offered to a session table holding one session, whose answer,
// probes and parking follow. The first input byte picks where it came from.
#include <cstddef>
#include <cstdint>
#include <span>

#include "browser-webrtc/src/lib/DatagramIntake.hpp"
#include "browser-webrtc/src/lib/SessionTable.hpp"
#include "browser-webrtc/src/stack/SctpTransport.hpp"

using namespace halvern::browser_webrtc;
using namespace halvern::browser_webrtc::stack;

namespace {

constexpr const char* kOffer =
    "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\n"
    "a=ice-ufrag:Wq8d\r\na=ice-pwd:gKgm9n0HL2dPzGsKM1kfQbWu\r\n"
    "a=fingerprint:sha-256 6B:8B:5D:EA:59:04:20:23:29:C8:87:1C:CC:87:32:BE:DD:8C:66:A5:8E:50:55:EA:8C:D3:B6:5C:09:"
    "5E:D6:BC\r\na=setup:actpass\r\na=mid:0\r\na=sctp-port:5000\r\n"
    "a=candidate:1 1 udp 2122260223 127.0.0.1 5000 typ host\r\n";

const Certificate& certificate() {
  static const Certificate c = *Certificate::generate();
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // usrsctp frees closed associations on its timers.
  static uint64_t clock = 0;
  clock += 1'000'000;
  SctpTransport::advanceTimers(clock);
  if (size == 0) return 0;
  const std::span<const uint8_t> datagram(data + 1, size - 1);
  (void)DatagramIntake::classify(datagram);
  (void)DatagramIntake::bindingAnswer(datagram);

  size_t sent = 0;
  SessionTable table({}, [&sent](const halvern::base::SocketAddress&, const halvern::base::SocketAddress&,
                                 std::span<const uint8_t>) { ++sent; });
  auto peer = PeerConnection::make({certificate(), 1'000'000, 1'048'576, 262'144, {}, {}, {}, {}});
  if (!peer) return 0;
  const auto local = *halvern::base::parseSocketAddress("127.0.0.1:4000");
  const auto remotes = {*halvern::base::parseSocketAddress("127.0.0.1:5000"),
                        *halvern::base::parseSocketAddress("127.0.0.1:5001")};
  (*peer)->addLocalCandidate(*Candidate::host(local));
  if (!(*peer)->acceptOffer(*SessionDescription::parse(kOffer), 1'000)) return 0;
  Session session;
  session.peer = std::move(*peer);
  session.remotePassword = "gKgm9n0HL2dPzGsKM1kfQbWu";
  const uint64_t id = table.insert(std::move(session));
  (void)table.runTimers(2'000, 1'002'000);
  const auto& source = *(remotes.begin() + (data[0] & 1));
  table.receiveDatagram(source, local, datagram, 3'000);
  // Once more: parked and replayed datagrams take another path.
  table.receiveDatagram(source, local, datagram, 4'000);
  (void)table.drainOrRemove(id, 5'000);
  (void)table.takeEvents();
  return 0;
}
