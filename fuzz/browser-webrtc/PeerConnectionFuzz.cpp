// An answering PeerConnection already connected to a browser-like peer in
// memory: ICE checked and nominated, DTLS done with certificates made once
// per process, SCTP associated; the PeerConnection's ICE randomness is a
// fixed counter. The input then drives what arrives afterwards, as
// plaintext the rig wraps: STUN checks with valid integrity carrying the
// input's attributes, SCTP chunks and DCEP messages inside DTLS records
// (the rig supplies the verification tag, checksum and next TSN), the
// peer's own channels and messages, raw datagrams and time.
// Checked: no message above our size limit comes out, data only on opened
// channels, and while nothing was forged every reliable ordered channel
// delivers exactly what the peer sent, and the connection stays alive.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/SocketAddress.hpp"
#include "browser-webrtc/src/stack/Demux.hpp"
#include "browser-webrtc/src/stack/PeerConnection.hpp"
#include "browser-webrtc/src/stack/detail/Dcep.hpp"
#include "browser-webrtc/src/stun/Message.hpp"
#include "browser-webrtc/src/stun/StunConstants.hpp"
#include "browser-webrtc/src/stun/Writer.hpp"
#include "fuzz/browser-webrtc/SctpPacket.hpp"

namespace {

using namespace halvern::browser_webrtc;
using namespace halvern::browser_webrtc::stack;
namespace stun = halvern::browser_webrtc::stun;
using halvern::base::SocketAddress;

constexpr uint64_t kLocalMax = 16384;
constexpr char kUfrag[] = "brws";
constexpr char kPwd[] = "browserpassword0123456789";

const Certificate& ourCertificate() {
  static const Certificate c = *Certificate::generate();
  return c;
}
const Certificate& browserCertificate() {
  static const Certificate c = *Certificate::generate();
  return c;
}

std::string offer() {
  return "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
         "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\n"
         "a=ice-ufrag:" + std::string(kUfrag) + "\r\na=ice-pwd:" + kPwd + "\r\n" +
         "a=fingerprint:" + browserCertificate().fingerprint().toString() +
         "\r\na=setup:actpass\r\na=mid:0\r\na=sctp-port:5000\r\na=max-message-size:262144\r\n"
         "a=candidate:1 1 udp 2122260223 127.0.0.1 5000 typ host\r\n";
}

std::span<const uint8_t> bytesOf(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

struct Rig {
  SocketAddress ours = *halvern::base::parseSocketAddress("127.0.0.1:4000");
  SocketAddress browser = *halvern::base::parseSocketAddress("127.0.0.1:5000");
  std::unique_ptr<PeerConnection> pc;
  std::unique_ptr<DtlsTransport> dtls;  // the browser's
  std::unique_ptr<SctpTransport> sctp;  // the browser's
  std::string answerUfrag, answerPwd;
  uint64_t now = 1'000'000;
  uint8_t counter = 0;
  uint32_t tag = 0;       // what packets to our side carry
  uint32_t nextTsn = 0;   // after the browser's newest DATA chunk
  bool forged = false;
  bool connected = false;
  std::set<uint16_t> open;
  std::set<uint16_t> checked;
  std::map<uint16_t, std::deque<std::vector<uint8_t>>> expected;

  bool setUp() {
    PeerConnection::Config config{ourCertificate(), 1'000'000, 1 << 20, kLocalMax, {}, {},
                                  [this](std::span<uint8_t> out) {
                                    for (auto& b : out) b = ++counter;
                                  },
                                  {}};
    auto made = PeerConnection::make(std::move(config));
    if (!made) return false;
    pc = std::move(*made);
    pc->addLocalCandidate(*Candidate::host(ours));
    auto answer = pc->acceptOffer(*SessionDescription::parse(offer()), now);
    if (!answer || answer->media.empty()) return false;
    answerUfrag = *answer->media[0].attributes.iceUfrag;
    answerPwd = *answer->media[0].attributes.icePwd;
    auto d = DtlsTransport::make(browserCertificate(), DtlsTransport::Role::client, pc->localFingerprint(), {});
    SctpTransport::Config sc;
    sc.remoteMaxMessageSize = 262'144;
    auto s = SctpTransport::make(sc);
    if (!d || !s) return false;
    dtls = std::move(*d);
    sctp = std::move(*s);
    check({}, true);
    for (int i = 0; i < 40 && !(connected && sctp->connected()); ++i) {
      pump();
      if (!dtls->started()) dtls->start();
      tick(20'000);
    }
    return connected && sctp->connected();
  }

  // A Binding request from the browser with valid integrity; `extra` goes in
  // as raw attributes before it.
  void check(std::span<const uint8_t> extra, bool nominate, bool controlling = true, uint8_t sourceHost = 1) {
    std::array<uint8_t, 1500> buffer{};
    stun::TransactionId id{};
    for (auto& b : id) b = ++counter;
    stun::Writer w(buffer, stun::messageType(stun::kBinding, stun::MessageClass::request), id);
    w.attrText(stun::attr::kUsername, answerUfrag + ":" + kUfrag);
    w.attrU32(stun::attr::kPriority, 1853824767);
    const std::array<uint8_t, 8> tiebreaker{1, 2, 3, 4, 5, 6, 7, 8};
    w.attr(controlling ? stun::attr::kIceControlling : stun::attr::kIceControlled, tiebreaker);
    if (nominate) w.attr(stun::attr::kUseCandidate, {});
    for (size_t at = 0; at + 4 <= extra.size();) {
      const uint16_t type = static_cast<uint16_t>(extra[at] << 8 | extra[at + 1]);
      const size_t length = std::min<size_t>(static_cast<size_t>(extra[at + 2] << 8 | extra[at + 3]) % 256,
                                             extra.size() - at - 4);
      w.attr(type, extra.subspan(at + 4, length));
      at += 4 + length;
    }
    w.integrity(bytesOf(answerPwd)).fingerprint();
    const auto size = w.finish();
    if (!size) return;
    SocketAddress source = browser;
    source.address(boost::asio::ip::address_v4({127, 0, 0, sourceHost}));
    receive(source, std::span<const uint8_t>(buffer.data(), *size));
  }

  void receive(const SocketAddress& source, std::span<const uint8_t> bytes) {
    if (pc->isAlive()) (void)pc->handleReceive(source, ours, bytes, now);
  }

  // Answers our side's checks, carries DTLS both ways and SCTP over it.
  void pump() {
    for (int round = 0; round < 64; ++round) {
      bool moved = false;
      while (pc->isAlive()) {
        auto out = pc->pollOutput();
        if (!out || std::holds_alternative<PeerConnection::Deadline>(*out)) break;
        moved = true;
        if (auto* t = std::get_if<Transmit>(&*out)) {
          onTransmit(*t);
        } else if (auto* e = std::get_if<PeerConnection::Event>(&*out)) {
          onEvent(*e);
        }
      }
      while (auto p = sctp->pollPacket()) {
        notePacket(*p);
        if (dtls->state() == DtlsTransport::State::connected) (void)dtls->send(*p);
        moved = true;
      }
      while (auto d = dtls->pollDatagram()) {
        receive(browser, *d);
        moved = true;
      }
      // The browser's association starts with DTLS, before our INIT arrives.
      if (dtls->state() == DtlsTransport::State::connected && !sctpStarted) {
        sctpStarted = true;
        (void)sctp->start();
        moved = true;
      }
      while (auto a = dtls->pollApplicationData()) {
        sctp->handlePacket(*a);
        moved = true;
      }
      while (sctp->pollEvent()) {
      }
      if (!moved) break;
    }
  }

  void onTransmit(const Transmit& t) {
    const auto kind = classifyDatagram(t.contents);
    if (kind == DatagramKind::dtls) {
      dtls->handleDatagram(t.contents);
      return;
    }
    auto m = stun::Message::parse(t.contents);
    if (!m || m->method() != stun::kBinding || m->messageClass() != stun::MessageClass::request) return;
    std::array<uint8_t, 512> buffer{};
    stun::Writer w(buffer, stun::messageType(stun::kBinding, stun::MessageClass::success), m->transactionId());
    w.attrXorAddress(stun::attr::kXorMappedAddress, t.source);
    w.integrity(bytesOf(kPwd)).fingerprint();
    if (auto size = w.finish()) receive(t.destination, std::span<const uint8_t>(buffer.data(), *size));
  }

  void onEvent(const PeerConnection::Event& e) {
    using K = PeerConnection::Event::Kind;
    if (e.kind == K::connected) connected = true;
    if (e.kind == K::channelOpen) open.insert(e.channel);
    if (e.kind == K::channelClose) {
      open.erase(e.channel);
      checked.erase(e.channel);
    }
    if (e.kind == K::channelData) {
      if (e.data.size() > kLocalMax) __builtin_trap();
      if (!open.contains(e.channel)) __builtin_trap();
      if (forged || !checked.contains(e.channel)) return;
      auto& q = expected[e.channel];
      while (!q.empty() && q.front().size() > kLocalMax) q.pop_front();
      if (q.empty() || q.front() != e.data) __builtin_trap();
      q.pop_front();
    }
  }

  // Learns the tag and the next TSN from the browser's plaintext packets.
  void notePacket(std::span<const uint8_t> p) {
    if (p.size() < 12) return;
    tag = halvern::fuzz_sctp::verificationTag(p);
    for (size_t at = 12; at + 4 <= p.size();) {
      const size_t length = static_cast<size_t>(p[at + 2] << 8 | p[at + 3]);
      if (length < 4) break;
      if (p[at] == 0 && at + 16 <= p.size()) {
        const uint32_t tsn = uint32_t{p[at + 4]} << 24 | uint32_t{p[at + 5]} << 16 | uint32_t{p[at + 6]} << 8 | p[at + 7];
        if (static_cast<int32_t>(tsn + 1 - nextTsn) > 0) nextTsn = tsn + 1;
      }
      at += (length + 3) & ~size_t{3};
    }
  }

  // SCTP chunks of the input's own, as the browser's DTLS would carry them.
  void injectChunks(std::span<const uint8_t> chunks) {
    forged = true;
    if (dtls->state() != DtlsTransport::State::connected) return;
    (void)dtls->send(halvern::fuzz_sctp::sctpPacket(5000, 5000, tag, chunks));
    pump();
  }

  // One DATA chunk at the next TSN: a DCEP message or user data.
  void injectData(uint16_t stream, uint16_t ssn, uint32_t ppid, uint8_t flags, std::span<const uint8_t> payload) {
    std::vector<uint8_t> c{0, static_cast<uint8_t>(flags | 0x03), 0, 0};
    const uint32_t tsn = nextTsn++;
    for (uint32_t v : {tsn}) {
      for (int k = 3; k >= 0; --k) c.push_back(static_cast<uint8_t>(v >> (8 * k)));
    }
    c.push_back(static_cast<uint8_t>(stream >> 8));
    c.push_back(static_cast<uint8_t>(stream));
    c.push_back(static_cast<uint8_t>(ssn >> 8));
    c.push_back(static_cast<uint8_t>(ssn));
    for (int k = 3; k >= 0; --k) c.push_back(static_cast<uint8_t>(ppid >> (8 * k)));
    c.insert(c.end(), payload.begin(), payload.end());
    const size_t length = c.size();
    c[2] = static_cast<uint8_t>(length >> 8);
    c[3] = static_cast<uint8_t>(length);
    while (c.size() % 4) c.push_back(0);
    injectChunks(c);
  }

  void tick(uint64_t micros) {
    now += micros;
    if (pc->isAlive()) (void)pc->handleTimeout(now);
    dtls->handleTimeout(now);
    sctp->handleTimeout(now);
    pump();
  }

  bool sctpStarted = false;
};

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
  std::span<const uint8_t> take(size_t wanted) {
    const size_t k = std::min(wanted, n);
    const std::span<const uint8_t> s(p, k);
    p += k, n -= k;
    return s;
  }
};

}  // namespace

namespace {

void run(const uint8_t* data, size_t size, uint64_t clock) {
  Rig rig;
  rig.now = clock;
  if (!rig.setUp()) __builtin_trap();  // the pair must connect before any input
  Reader in{data, size};
  uint8_t op = 0;
  uint32_t counter = 0;
  while (in.u8(op) && rig.pc->isAlive()) {
    switch (op % 8) {
      case 0: {  // a STUN check with valid integrity and the input's attributes
        uint8_t length = 0;
        if (!in.u8(length)) return;
        rig.check(in.take(length), op & 0x10, (op & 0x20) == 0, op & 0x40 ? 2 : 1);
        rig.pump();
        break;
      }
      case 1: {  // SCTP chunks
        uint16_t length = 0;
        if (!in.u16(length)) return;
        rig.injectChunks(in.take(length));
        break;
      }
      case 2: {  // a DCEP message (or data) in a DATA chunk at the next TSN
        uint8_t stream = 0, length = 0;
        if (!in.u8(stream) || !in.u8(length)) return;
        const uint32_t ppids[] = {detail::kPpidDcep, detail::kPpidString, detail::kPpidBinary,
                                  detail::kPpidBinaryPartial, detail::kPpidStringEmpty, detail::kPpidBinaryEmpty};
        rig.injectData(stream, static_cast<uint16_t>(op >> 6), ppids[(op >> 3) % 6], op & 0x04, in.take(length));
        break;
      }
      case 3: {  // the browser opens a channel
        uint8_t kind = 0;
        if (!in.u8(kind)) return;
        const uint16_t id = static_cast<uint16_t>(op >> 3);
        SctpTransport::ChannelOptions options;
        options.ordered = (kind & 1) == 0;
        if (kind & 2) options.maxRetransmits = kind >> 4;
        const auto label = in.take(kind >> 5);
        if (rig.sctp->openChannel(id, std::string(label.begin(), label.end()), options)) {
          if (options.ordered && !options.maxRetransmits) {
            rig.checked.insert(id);
            rig.expected[id].clear();
          } else {
            rig.checked.erase(id);
          }
        }
        rig.pump();
        break;
      }
      case 4: {  // the browser sends a message of a chosen size
        uint16_t length = 0;
        if (!in.u16(length)) return;
        const uint16_t id = static_cast<uint16_t>(op >> 3);
        std::vector<uint8_t> message(length % 40'000);
        for (auto& b : message) b = static_cast<uint8_t>(++counter * 13);
        if (rig.sctp->send(id, message, (length & 0x8000) != 0) && rig.checked.contains(id)) {
          rig.expected[id].push_back(message);
        }
        rig.pump();
        break;
      }
      case 5: {
        uint16_t millis = 0;
        if (!in.u16(millis)) return;
        // Up to 10 s in steps the browser answers consent checks within.
        for (uint64_t left = uint64_t{millis} % 10'000 * 1000; left > 0;) {
          const uint64_t step = std::min<uint64_t>(left, 500'000);
          rig.tick(step);
          left -= step;
        }
        break;
      }
      case 6: {
        const uint16_t id = static_cast<uint16_t>(op >> 4);
        if (op & 0x08) {
          rig.pc->closeChannel(id);
        } else {
          (void)rig.pc->write(id, std::vector<uint8_t>(op, 1), true);
        }
        rig.pump();
        break;
      }
      default: {  // a raw datagram from the browser's address
        uint16_t length = 0;
        if (!in.u16(length)) return;
        rig.forged = true;
        rig.receive(rig.browser, in.take(length));
        rig.pump();
        break;
      }
    }
    if (!rig.forged && !rig.pc->isAlive()) __builtin_trap();
  }
  rig.tick(500'000);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static uint64_t clock = 0;
  clock += 60'000'000;
  run(data, size, clock);
  // usrsctp frees closed associations on its timers, process-wide: run them
  // now, so an input leaves nothing behind.
  clock += 60'000'000;
  SctpTransport::advanceTimers(clock);
  return 0;
}
