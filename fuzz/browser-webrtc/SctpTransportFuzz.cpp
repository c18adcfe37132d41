// An established association between a peer's SCTP transport and ours, in
// memory: the input opens channels on the peer, sends messages of chosen
// sizes (ours reassembles those usrsctp hands over in parts), drops and
// reorders packets, lets time pass, closes channels, and injects SCTP
// chunks of its own wrapped in packets the association takes. Checked:
// no message above our size limit comes out, data comes only on channels
// that opened, and while nothing was injected every reliable ordered
// channel delivers exactly the messages sent, in order, less the oversized.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "browser-webrtc/src/stack/SctpTransport.hpp"
#include "fuzz/browser-webrtc/SctpPacket.hpp"

namespace {

using halvern::browser_webrtc::stack::SctpTransport;
using Kind = SctpTransport::Event::Kind;

constexpr uint64_t kLocalMax = 8192;

struct Reader {
  const uint8_t* p;
  size_t n;
  bool u8(uint8_t& v) {
    if (n < 1) return false;
    v = *p++, --n;
    return true;
  }
  bool u16(uint16_t& v) {
    uint8_t a = 0, b = 0;
    if (!u8(a) || !u8(b)) return false;
    v = static_cast<uint16_t>(a << 8 | b);
    return true;
  }
};

struct Rig {
  std::unique_ptr<SctpTransport> peer, ours;
  std::deque<std::vector<uint8_t>> toOurs, toPeer;
  uint32_t oursTag = 0;  // the tag packets to ours carry
  int drop = 0;
  bool tampered = false;
  bool checksumChecked = false;
  uint64_t now = 0;
  std::set<uint16_t> open;                           // channels ours reported open
  std::map<uint16_t, std::deque<std::vector<uint8_t>>> expected;  // reliable ordered ones
  std::set<uint16_t> checked;

  void collect() {
    while (auto p = peer->pollPacket()) {
      if (p->size() >= 12) oursTag = halvern::fuzz_sctp::verificationTag(*p);
      // Our wrapping must compute checksums as usrsctp does.
      if (!checksumChecked && !halvern::fuzz_sctp::checksumHolds(*p)) __builtin_trap();
      checksumChecked = true;
      if (drop > 0) {
        --drop;
        continue;
      }
      toOurs.push_back(std::move(*p));
    }
    while (auto p = ours->pollPacket()) toPeer.push_back(std::move(*p));
  }

  void move(bool reversed = false) {
    for (int round = 0; round < 64; ++round) {
      collect();
      if (toOurs.empty() && toPeer.empty()) break;
      if (reversed) std::reverse(toOurs.begin(), toOurs.end());
      while (!toOurs.empty()) {
        ours->handlePacket(toOurs.front());
        toOurs.pop_front();
      }
      while (!toPeer.empty()) {
        peer->handlePacket(toPeer.front());
        toPeer.pop_front();
      }
      checkEvents();
    }
    checkEvents();
    while (peer->pollEvent()) {
    }
  }

  void tick(uint64_t micros) {
    now += micros;
    peer->handleTimeout(now);
    ours->handleTimeout(now);
    move();
  }

  void checkEvents() {
    while (auto e = ours->pollEvent()) {
      switch (e->kind) {
        case Kind::channelOpen: open.insert(e->channel); break;
        case Kind::channelClose:
          open.erase(e->channel);
          expected.erase(e->channel);
          checked.erase(e->channel);
          break;
        case Kind::channelData: {
          if (e->data.size() > kLocalMax) __builtin_trap();
          if (!open.contains(e->channel)) __builtin_trap();
          if (tampered || !checked.contains(e->channel)) break;
          auto& q = expected[e->channel];
          while (!q.empty() && q.front().size() > kLocalMax) q.pop_front();
          if (q.empty() || q.front() != e->data) __builtin_trap();
          q.pop_front();
          break;
        }
        default: break;
      }
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // usrsctp frees closed associations on its timers, process-wide.
  static uint64_t clock = 0;
  clock += 10'000'000;
  SctpTransport::advanceTimers(clock);

  Rig rig;
  rig.now = clock;
  SctpTransport::Config peerConfig;
  SctpTransport::Config oursConfig;
  oursConfig.localMaxMessageSize = kLocalMax;
  auto peer = SctpTransport::make(peerConfig);
  auto ours = SctpTransport::make(oursConfig);
  if (!peer || !ours) return 0;
  rig.peer = std::move(*peer);
  rig.ours = std::move(*ours);
  if (!rig.peer->start() || !rig.ours->start()) return 0;
  rig.move();
  if (!rig.peer->connected() || !rig.ours->connected()) __builtin_trap();

  Reader in{data, size};
  uint8_t op = 0;
  uint32_t counter = 0;
  while (in.u8(op)) {
    switch (op % 8) {
      case 0: {  // the peer opens a channel
        const uint16_t id = static_cast<uint16_t>(op >> 3);
        SctpTransport::ChannelOptions options;
        uint8_t kind = 0;
        if (!in.u8(kind)) return 0;
        options.ordered = (kind & 1) == 0;
        if (kind & 2) options.maxRetransmits = kind >> 4;
        if (kind & 4) options.maxPacketLifeTimeMs = kind >> 2;
        const std::string label(reinterpret_cast<const char*>(in.p), std::min<size_t>(in.n, kind >> 5));
        if (rig.peer->openChannel(id, label, options)) {
          if (options.ordered && !options.maxRetransmits && !options.maxPacketLifeTimeMs) {
            rig.checked.insert(id);
            rig.expected[id].clear();
          } else {
            rig.checked.erase(id);
          }
        }
        rig.move();
        break;
      }
      case 1: {  // the peer sends a message of a chosen size
        uint16_t length = 0;
        if (!in.u16(length)) return 0;
        const uint16_t id = static_cast<uint16_t>(op >> 3);
        std::vector<uint8_t> message(length % 20'000);
        for (auto& b : message) b = static_cast<uint8_t>(++counter * 31);
        if (rig.peer->send(id, message, (length & 0x8000) != 0) && rig.checked.contains(id)) {
          rig.expected[id].push_back(message);
        }
        if (op & 0x80) rig.move();
        break;
      }
      case 2: {  // chunks of the input's own, wrapped in a valid packet
        uint16_t length = 0;
        if (!in.u16(length)) return 0;
        const size_t n = std::min<size_t>(length, in.n);
        const std::span<const uint8_t> chunks(in.p, n);
        in.p += n, in.n -= n;
        rig.ours->handlePacket(halvern::fuzz_sctp::sctpPacket(5000, 5000, rig.oursTag, chunks));
        rig.tampered = true;
        rig.move();
        break;
      }
      case 3: rig.drop = op >> 4; break;
      case 4: {
        uint16_t millis = 0;
        if (!in.u16(millis)) return 0;
        rig.tick(uint64_t{millis} * 1000);
        break;
      }
      case 5:
        if (op & 0x80) {
          rig.ours->closeChannel(static_cast<uint16_t>((op >> 3) & 0x0F));
        } else {
          rig.peer->closeChannel(static_cast<uint16_t>((op >> 3) & 0x0F));
        }
        rig.move();
        break;
      case 6: {  // ours answers on a channel
        const uint16_t id = static_cast<uint16_t>(op >> 3);
        const std::vector<uint8_t> reply(op, 0x5A);
        (void)rig.ours->send(id, reply, true);
        rig.move();
        break;
      }
      default: rig.move(true); break;
    }
  }
  rig.tick(1'000'000);
  return 0;
}
