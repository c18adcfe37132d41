// The demultiplexer of an answering peer on arbitrary datagrams: STUN to
// ICE, DTLS records to a DTLS server, everything else dropped. The first
// byte of the input picks the path: even feeds the peer, odd hands the rest
// to an SCTP transport as if DTLS had delivered it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "browser-webrtc/src/stack/PeerConnection.hpp"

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
  // usrsctp frees closed associations on its timers; without them every
  // input would leave one behind.
  static uint64_t clock = 0;
  clock += 1'000'000;
  SctpTransport::advanceTimers(clock);
  if (size == 0) return 0;
  const std::span<const uint8_t> datagram(data + 1, size - 1);
  if (data[0] & 1) {
    auto sctp = SctpTransport::make({});
    if (!sctp) return 0;
    (*sctp)->handlePacket(datagram);
    while ((*sctp)->pollPacket()) {
    }
    while ((*sctp)->pollEvent()) {
    }
    return 0;
  }
  PeerConnection::Config config{certificate(), 1'000'000, 131'072, 262'144, {}, {}, {}};
  auto peer = PeerConnection::make(std::move(config));
  if (!peer) return 0;
  const auto local = *halvern::base::parseSocketAddress("127.0.0.1:4000");
  const auto remote = *halvern::base::parseSocketAddress("127.0.0.1:5000");
  (*peer)->addLocalCandidate(*Candidate::host(local));
  if (!(*peer)->acceptOffer(*SessionDescription::parse(kOffer), 1'000)) return 0;
  (void)(*peer)->accepts(remote, local, datagram);
  (void)(*peer)->handleReceive(remote, local, datagram, 2'000);
  for (int i = 0; i < 64; ++i) {
    const auto out = (*peer)->pollOutput();
    if (!out || std::holds_alternative<PeerConnection::Deadline>(*out)) break;
  }
  return 0;
}
