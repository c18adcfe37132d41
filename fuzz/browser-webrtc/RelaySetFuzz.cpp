// The host's TURN relays against a server the input speaks for. The rig
// reads each request the relays send to a silent socket on 127.0.0.1 and
// answers it as a TURN server would (the request's method and transaction
// id, a 401 with realm and nonce or a success with relayed and mapped
// addresses and a lifetime, long-term integrity) plus attributes from the
// input; the input also sends raw datagrams from the server and from
// strangers, payloads, list changes, time and stop. Randomness is a fixed
// counter. Checked: at most maxRelays relays, a relayed payload lies inside
// its datagram, strangers' datagrams are dropped and counted, counters only
// rise, maintenance settles within a few passes, stop drops all.
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>  // before Asio, for g++ 12
#include <vector>

#include <boost/asio/io_context.hpp>

#include "base/SocketAddress.hpp"
#include "base/linux/UdpSocket.hpp"
#include "browser-webrtc/src/stun/Integrity.hpp"
#include "browser-webrtc/src/stun/Message.hpp"
#include "browser-webrtc/src/stun/StunConstants.hpp"
#include "browser-webrtc/src/stun/Writer.hpp"
#include "browser-webrtc/src/turn/RelaySet.hpp"

namespace {

using namespace halvern::browser_webrtc;
using halvern::base::SocketAddress;
using halvern::base::UdpSocket;
namespace stun = halvern::browser_webrtc::stun;

constexpr char kRealm[] = "halvern.test";
constexpr char kNonce[] = "6e6f6e6365";

SocketAddress addr(std::string_view text) { return *halvern::base::parseSocketAddress(text); }

// Never run: the rig reads the server socket and hands datagrams in itself.
boost::asio::io_context& io() {
  static boost::asio::io_context context;
  return context;
}

UdpSocket& server() {
  static const std::shared_ptr<UdpSocket> s = [] {
    auto bound = UdpSocket::bind(io(), addr("127.0.0.1:0"));
    if (!bound) __builtin_trap();
    return std::move(*bound);
  }();
  return *s;
}

// The newest request waiting at the server, if any; it reads from `buffer`.
std::optional<stun::Message> lastRequest(std::vector<uint8_t>& buffer) {
  bool found = false;
  std::array<uint8_t, 2048> in{};
  for (;;) {
    auto r = server().receiveFrom(in);
    if (!r) break;
    const std::span<const uint8_t> datagram(in.data(), r->length);
    if (!stun::Message::parse(datagram)) continue;
    buffer.assign(datagram.begin(), datagram.end());
    found = true;
  }
  if (!found) return std::nullopt;
  auto m = stun::Message::parse(buffer);
  return m ? std::optional<stun::Message>(std::move(*m)) : std::nullopt;
}

struct Reader {
  const uint8_t* p;
  size_t n;
  bool u8(uint8_t& v) {
    if (n < 1) return false;
    v = *p++, --n;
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const SocketAddress serverAddress = server().localEndpoint();
  std::vector<uint8_t> request;
  (void)lastRequest(request);  // what an earlier input left
  uint8_t counter = 0;
  RelaySet relays(io(), [&](std::span<uint8_t> out) {
    for (auto& b : out) b = ++counter;
  });
  const std::vector<std::optional<SocketAddress>> hosts = {addr("127.0.0.1:5000")};
  std::vector<TurnServerEntry> entries = {{serverAddress, "u", "p"}};
  uint64_t now = 1'000'000;
  relays.update(entries, hosts, now);
  for (size_t i = 0; i < relays.relays().size(); ++i) (void)relays.flush(i, now);
  RelaySet::Stats before = relays.stats();

  Reader in{data, size};
  uint8_t op = 0;
  while (in.u8(op)) {
    const size_t index = relays.relays().empty() ? 0 : (op >> 5) % relays.relays().size();
    switch ((op & 7)) {
      case 0:    // the server answers the newest request
      case 1: {  // a datagram from the server or a stranger
        uint8_t length = 0;
        if (!in.u8(length)) return 0;
        const auto extra = in.take(length);
        if (relays.relays().empty()) break;
        std::array<uint8_t, 1500> buffer{};
        std::span<const uint8_t> datagram = extra;
        if ((op & 7) == 0) {
          auto m = lastRequest(request);
          if (!m) break;
          const bool error = (op & 0x08) != 0;
          stun::Writer w(buffer,
                         stun::messageType(m->method(), error ? stun::MessageClass::error : stun::MessageClass::success),
                         m->transactionId());
          if (error) {
            const uint16_t code = op & 0x10 ? 438 : 401;
            const uint8_t value[] = {0, 0, static_cast<uint8_t>(code / 100), static_cast<uint8_t>(code % 100), 'n', 'o'};
            w.attr(stun::attr::kErrorCode, value);
            w.attrText(stun::attr::kRealm, kRealm);
            w.attrText(stun::attr::kNonce, kNonce);
          } else {
            w.attrXorAddress(stun::attr::kXorRelayedAddress, addr("127.0.0.1:49152"));
            w.attrXorAddress(stun::attr::kXorMappedAddress, addr("127.0.0.1:5000"));
            w.attrU32(stun::attr::kLifetime, 600);
          }
          for (size_t at = 0; at + 4 <= extra.size();) {
            const uint16_t type = static_cast<uint16_t>(extra[at] << 8 | extra[at + 1]);
            const size_t n = std::min<size_t>(extra[at + 3], extra.size() - at - 4);
            w.attr(type, extra.subspan(at + 4, n));
            at += 4 + n;
          }
          if (!(op & 0x08) || (op & 0x10)) {
            const auto key = stun::longTermKey("u", kRealm, "p");
            w.integrity(key);
          }
          const auto n = w.fingerprint().finish();
          if (!n) break;
          datagram = std::span<const uint8_t>(buffer.data(), *n);
        }
        const bool stranger = (op & 7) == 1 && (op & 0x08);
        SocketAddress from = serverAddress;
        if (stranger) from.port(static_cast<uint16_t>(from.port() + 1));
        const uint64_t foreign = relays.stats().droppedForeign;
        auto relayed = relays.receive(index, datagram, from, now);
        if (relayed) {
          if (stranger) __builtin_trap();
          if (relayed->payload.data() < datagram.data() ||
              relayed->payload.data() + relayed->payload.size() > datagram.data() + datagram.size()) {
            __builtin_trap();
          }
        }
        if (stranger && relays.stats().droppedForeign != foreign + 1) __builtin_trap();
        (void)relays.flush(index, now);
        break;
      }
      case 2: {  // time passes; maintenance and the due requests
        uint8_t step = 0;
        if (!in.u8(step)) return 0;
        now += uint64_t{step} * (op & 0x80 ? 1'000'000 : 10'000);
        // A time already past asks for another pass at once; a few passes
        // must settle, or the host would spin.
        auto next = relays.maintain(hosts, now);
        for (int pass = 0; next && *next < now; ++pass) {
          if (pass == 4) __builtin_trap();
          next = relays.maintain(hosts, now);
        }
        for (size_t i = 0; i < relays.relays().size(); ++i) (void)relays.flush(i, now);
        break;
      }
      case 3: {  // a session's payload through a relayed address
        uint8_t length = 0;
        if (!in.u8(length)) return 0;
        const auto payload = in.take(length);
        SocketAddress source = addr("127.0.0.1:49152");
        if (op & 0x80) source.port(49153);
        (void)relays.send(source, addr("127.0.0.1:6000"), payload, now);
        break;
      }
      case 4:  // the TURN list changes
        entries.clear();
        for (int k = 0; k < (op >> 4); ++k) {
          entries.push_back({serverAddress, "u" + std::to_string(k), "p"});
        }
        relays.update(entries, hosts, now);
        break;
      case 5:
      case 6: (void)relays.nextTimeout(now); break;
      default:
        relays.stop(now);
        if (!relays.relays().empty()) __builtin_trap();
        break;
    }
    if (relays.relays().size() > 8) __builtin_trap();
    const auto& s = relays.stats();
    if (s.requestsSent < before.requestsSent || s.deallocations < before.deallocations || s.reopens < before.reopens ||
        s.droppedForeign < before.droppedForeign) {
      __builtin_trap();
    }
    before = s;
  }
  return 0;
}
