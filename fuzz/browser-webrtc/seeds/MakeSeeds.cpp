// Writes the seed inputs of the data-channel fuzz targets from our own
// stack: DCEP OPEN messages as our writer forms them, chunks that a real
// usrsctp association sends (recorded here from a pair of our transports,
// common header stripped), and op streams that open channels and send
// messages of the sizes a session uses.
// Usage: browser_webrtc_fuzz_seeds <fuzz/corpus>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>  // before Asio, for g++ 12
#include <vector>

#include <boost/asio/io_context.hpp>

#include "base/SocketAddress.hpp"

#include "browser-webrtc/src/stack/SctpTransport.hpp"
#include "browser-webrtc/src/turn/RelaySet.hpp"
#include "browser-webrtc/tests/LoopbackPeers.hpp"
#include "browser-webrtc/src/stack/detail/Dcep.hpp"
#include "fuzz/SeedFile.hpp"

namespace {

using namespace halvern::browser_webrtc::stack;
using halvern::fuzz_seeds::Script;
using halvern::fuzz_seeds::writeSeed;

std::vector<detail::DcepOpen> opens() {
  return {{0x00, 0, 0, "control", ""},
          {0x81, 256, 0, "video", ""},
          {0x02, 128, 3000, "timed", "json"},
          {0x01, 0, 5, "gr\xC3\xBC\xC3\x9F", "binary-protocol"}};
}

// The chunks a peer's association sends while it opens a channel and
// carries a small and a fragmented message: the packets after the
// handshake, each without its 12-byte common header.
std::vector<std::vector<uint8_t>> recordedChunks() {
  SctpTransport::advanceTimers(1'000'000);
  auto a = std::move(*SctpTransport::make({}));
  auto b = std::move(*SctpTransport::make({}));
  std::vector<std::vector<uint8_t>> chunks;
  bool recording = false;
  const auto move = [&] {
    for (int round = 0; round < 64; ++round) {
      bool moved = false;
      while (auto p = a->pollPacket()) {
        if (recording && p->size() > 12) chunks.emplace_back(p->begin() + 12, p->end());
        b->handlePacket(*p);
        moved = true;
      }
      while (auto p = b->pollPacket()) {
        a->handlePacket(*p);
        moved = true;
      }
      if (!moved) break;
    }
  };
  (void)a->start();
  (void)b->start();
  move();
  recording = true;
  (void)a->openChannel(1, "control", {});
  move();
  const std::vector<uint8_t> small{'h', 'e', 'l', 'l', 'o'};
  (void)a->send(1, small, false);
  move();
  const std::vector<uint8_t> large(3000, 0x42);
  (void)a->send(1, large, true);
  move();
  a->closeChannel(1);
  move();
  return chunks;
}

// coturn's answers to the requests RelaySetFuzz's relays send, recorded
// against a real coturn with the fuzz target's counter randomness, list and
// host address, so the same requests go out and the answers fit them in
// replay: op 1 (a datagram from the server) per answer. Nothing when
// coturn cannot be started.
std::optional<std::vector<uint8_t>> coturnAnswers() {
  halvern::test_support::CoturnServer coturn;
  if (!coturn.ready()) return std::nullopt;
  using namespace halvern::browser_webrtc;
  boost::asio::io_context io;
  uint8_t counter = 0;
  RelaySet relays(io, [&](std::span<uint8_t> out) {
    for (auto& b : out) b = ++counter;
  });
  const std::vector<std::optional<halvern::base::SocketAddress>> hosts = {
      *halvern::base::parseSocketAddress("127.0.0.1:5000")};
  const std::vector<TurnServerEntry> entries = {{halvern::browser_webrtc::testing::loopback(coturn.port()), "u", "p"}};
  const uint64_t now = 1'000'000;
  relays.update(entries, hosts, now);
  for (size_t i = 0; i < relays.relays().size(); ++i) (void)relays.flush(i, now);
  if (relays.relays().empty()) return std::nullopt;
  Script s;
  std::vector<uint8_t> buffer(1500);
  for (int answers = 0; answers < 4; ++answers) {
    auto got = halvern::browser_webrtc::testing::receiveWithin(relays.at(0).socket(), buffer, 2000);
    if (!got || got->length > 255) break;
    const std::span<const uint8_t> answer(buffer.data(), got->length);
    s.u8(1).u8(static_cast<uint8_t>(answer.size())).raw(answer);
    (void)relays.receive(0, answer, got->from, now);
    (void)relays.flush(0, now);
    if (relays.relays().at(0).client().state() == TurnState::Allocated) break;
  }
  relays.stop(now);
  return s.bytes();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <fuzz/corpus>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path corpus = argv[1];
  int n = 0;
  for (const auto& o : opens()) writeSeed(corpus, "DcepOpenFuzz", "open-" + std::to_string(n++), detail::writeDcepOpen(o));

  const auto chunks = recordedChunks();
  // SctpTransportFuzz: channel 1, reliable; messages small, fragmented, oversized.
  Script sctp;
  sctp.u8(1 << 3 | 0).u8(7 << 5).raw(std::vector<uint8_t>{'c', 'o', 'n', 't', 'r', 'o', 'l'});
  for (uint16_t length : {5, 1200, 3000, 9000, 0x8000 | 64}) sctp.u8(1 << 3 | 1 | 0x80).u16(length);
  sctp.u8(3 | 0x20).u8(1 << 3 | 1).u16(2000).u8(4).u16(1500);
  sctp.u8(2 << 3 | 0).u8(1 | 2 | 5 << 5).raw(std::vector<uint8_t>{'v', 'i', 'd', 'e', 'o'}).u8(2 << 3 | 1 | 0x80).u16(700);
  sctp.u8(5 | 1 << 3);
  writeSeed(corpus, "SctpTransportFuzz", "channels-and-messages", sctp.bytes());
  Script recorded;
  for (const auto& c : chunks) recorded.u8(2).block(c);
  writeSeed(corpus, "SctpTransportFuzz", "recorded-chunks", recorded.bytes());

  // PeerConnectionFuzz: the browser opens a channel and sends; a forged
  // DCEP OPEN and data at the next TSN; a STUN check with extra attributes;
  // recorded chunks.
  Script pc;
  pc.u8(1 << 3 | 3).u8(4 << 5).raw(std::vector<uint8_t>{'m', 'a', 'i', 'n'});
  for (uint16_t length : {5, 1200, 20'000, 0x8000 | 16}) pc.u8(1 << 3 | 4).u16(length);
  pc.u8(5).u16(300);
  writeSeed(corpus, "PeerConnectionFuzz", "browser-channel", pc.bytes());
  Script forged;
  const auto open = detail::writeDcepOpen(opens()[2]);
  forged.u8(2 | 0 << 3).u8(3).u8(static_cast<uint8_t>(open.size())).raw(open);
  forged.u8(2 | 2 << 3).u8(3).u8(4).raw(std::vector<uint8_t>{1, 2, 3, 4});
  const std::vector<uint8_t> software{0x80, 0x22, 0x00, 0x04, 't', 'e', 's', 't', 0x80, 0x29, 0x00, 0x08,
                                      1, 2, 3, 4, 5, 6, 7, 8};
  forged.u8(0 | 0x10).u8(static_cast<uint8_t>(software.size())).raw(software);
  forged.u8(0 | 0x20 | 0x40).u8(0);  // a controlled peer from another address
  writeSeed(corpus, "PeerConnectionFuzz", "forged-dcep-and-checks", forged.bytes());
  Script chunksIn;
  for (const auto& c : chunks) chunksIn.u8(1).block(c);
  writeSeed(corpus, "PeerConnectionFuzz", "recorded-chunks", chunksIn.bytes());

  // RelaySetFuzz: a 401 with realm and nonce, then success, payloads, a
  // refresh after time passes, list changes and stop.
  Script relay;
  relay.u8(0 | 0x08).u8(0);                    // 401 to the first Allocate
  relay.u8(0).u8(0);                           // success to the authenticated one
  relay.u8(3).u8(4).raw(std::vector<uint8_t>{1, 2, 3, 4});  // a payload: CreatePermission
  relay.u8(0).u8(0);                           // its success
  relay.u8(1).u8(8).raw(std::vector<uint8_t>{0x40, 0x00, 0x00, 0x04, 9, 9, 9, 9});  // channel data from the server
  relay.u8(1 | 0x08).u8(4).raw(std::vector<uint8_t>{0, 1, 0, 0});                   // a stranger
  relay.u8(2 | 0x80).u8(250).u8(0).u8(0);      // a refresh, answered
  relay.u8(0 | 0x08 | 0x10).u8(0);             // a stale nonce
  relay.u8(4 | 0x20).u8(2 | 0x80).u8(30).u8(6);
  writeSeed(corpus, "RelaySetFuzz", "allocate-refresh-stop", relay.bytes());
  if (auto answers = coturnAnswers()) {
    writeSeed(corpus, "RelaySetFuzz", "coturn-allocate", *answers);
  } else {
    std::fprintf(stderr, "coturn did not start: no recorded answers\n");
  }
  return 0;
}
