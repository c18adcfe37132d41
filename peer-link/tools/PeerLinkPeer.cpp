// A peer in a process of its own, for the two-process tests and the capture
// script. Server: binds, prints "READY <address> <id>", echoes every
// bidirectional stream and datagram, and closes a connection with code 0 and
// the reason "moving" when a stream carries "close". Client (--connect):
// dials, sends one datagram and one stream message, prints what came back.
// Sink (--sink 1): counts datagrams and stream bytes without answering and
// prints "RECEIVED <datagrams> <datagram bytes> <stream bytes>" at the end.
// Ends when its standard input closes.

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "peer-link/PeerLinkEndpoint.hpp"

using namespace halvern;
using namespace halvern::peer_link;

namespace {

// The client offers this protocol name when it dials and the server lists it when it binds, so
// both sides must use the same bytes.
const base::Bytes kAlpn = {'h', 'a', 'l', 'v', 'e', 'r', 'n', '/', '1'};

// Binds the peer to the single address from the command line. An idle time of 0 leaves the
// timeouts of the minimal preset alone, and the keep-alive value is then not used either.
class Preset final : public PeerLinkPreset {
 public:
  Preset(std::string address, uint64_t idleMs, uint64_t keepAliveMs)
      : address_(std::move(address)), idleMs_(idleMs), keepAliveMs_(keepAliveMs) {}
  void apply(PeerLinkEndpointBuilder& builder) override {
    // The minimal preset goes first, so that the settings below are laid over it. The IP
    // transports are cleared before the address is added, so the clearing cannot take that address
    // with it.
    builder.applyMinimalPreset();
    if (idleMs_ > 0) (void)builder.setTimeouts(idleMs_, keepAliveMs_);
    builder.clearIpTransports();
    if (auto ok = builder.bindAddress(address_); !ok) {
      std::fprintf(stderr, "cannot bind: %s\n", ok.error().message.c_str());
    }
  }

 private:
  std::string address_;
  uint64_t idleMs_;
  uint64_t keepAliveMs_;
};

// Each pass reads one chunk, writes it back and starts the next read only when the write has
// succeeded. One chunk at a time is in flight, which keeps the bytes in order; 100000 bytes take
// at least two passes, as a read returns at most 65536.
void echoStream(PeerLinkConnection conn, PeerLinkBiStream stream) {
  stream.recv.read(65536, [conn, stream](PeerLinkResult<std::optional<base::Bytes>> r) mutable {
    // A failed read and the end of the stream, which is a result without a value, both end the
    // loop and finish the sending side.
    if (!r || !r->has_value()) {
      (void)stream.send.finish();
      return;
    }
    base::Bytes data = std::move(**r);
    // Compares the whole chunk, so "close" counts only when it arrives as a chunk of its own;
    // "close!" is echoed like other data.
    if (data == base::Bytes{'c', 'l', 'o', 's', 'e'}) {
      conn.close(0, base::asBytes("moving"));
      return;
    }
    stream.send.writeAll(std::move(data), [conn, stream](PeerLinkResult<void> w) {
      if (w) echoStream(conn, stream);
    });
  });
}

// Takes the next stream as soon as the echo of the last has been started, so several streams can
// be echoed side by side. The first failed accept ends the loop.
void acceptStreams(PeerLinkConnection conn) {
  conn.acceptBi([conn](PeerLinkResult<PeerLinkBiStream> s) {
    if (!s) return;
    echoStream(conn, *s);
    acceptStreams(conn);
  });
}

// A failed send is ignored and reading goes on, since datagrams carry no promise of delivery; only
// a failed read ends the loop.
void echoDatagrams(PeerLinkConnection conn) {
  conn.readDatagram([conn](PeerLinkResult<base::Bytes> d) mutable {
    if (!d) return;
    (void)conn.sendDatagram(*d);
    echoDatagrams(conn);
  });
}

// Totals over all connections. They are atomic because the callbacks add to them while the main
// thread sits in its read of standard input.
std::atomic<uint64_t> sunkDatagrams{0};
std::atomic<uint64_t> sunkDatagramBytes{0};
std::atomic<uint64_t> sunkStreamBytes{0};

void sinkDatagrams(PeerLinkConnection conn) {
  conn.readDatagram([conn](PeerLinkResult<base::Bytes> d) {
    if (!d) return;
    // An empty datagram still adds 1 here and 0 to the bytes.
    ++sunkDatagrams;
    sunkDatagramBytes += d->size();
    sinkDatagrams(conn);
  });
}

// Reads up to 1048576 bytes at a time until the stream ends or fails; what was counted before a
// failure stays counted.
void sinkStream(PeerLinkRecvStream stream) {
  stream.read(1 << 20, [stream](PeerLinkResult<std::optional<base::Bytes>> r) {
    if (!r || !r->has_value()) return;
    sunkStreamBytes += (*r)->size();
    sinkStream(stream);
  });
}

// Accepts one-way streams only, so bytes on bidirectional streams do not enter the totals.
void sinkStreams(PeerLinkConnection conn) {
  conn.acceptUni([conn](PeerLinkResult<PeerLinkRecvStream> s) {
    if (!s) return;
    sinkStream(*s);
    sinkStreams(conn);
  });
}

// The callback holds a shared pointer to the endpoint, which keeps it alive while an accept is
// pending. An empty incoming value ends the loop.
void acceptLoop(std::shared_ptr<PeerLinkEndpoint> endpoint, bool sink) {
  endpoint->accept([endpoint, sink](std::optional<PeerLinkIncoming> incoming) {
    if (!incoming) return;
    incoming->accept([sink](PeerLinkResult<PeerLinkAccepting> accepting) {
      if (!accepting) return;
      accepting->connection([sink](PeerLinkResult<PeerLinkConnection> conn) {
        if (!conn) return;
        if (sink) {
          sinkStreams(*conn);
          sinkDatagrams(*conn);
        } else {
          acceptStreams(*conn);
          echoDatagrams(*conn);
        }
      });
    });
    // Asks for the next peer without waiting for this one's handshake, so a slow or failed
    // handshake does not stop others from connecting.
    acceptLoop(endpoint, sink);
  });
}

// Turns the callbacks into blocking steps with promises. Returns 0 after both echoes, 1 when the
// dial or an echo fails, and 2 for an id that cannot be parsed.
int runClient(PeerLinkEndpoint& endpoint, const std::string& target, const std::string& idHex) {
  auto id = PeerLinkEndpointId::fromHex(idHex);
  if (!id) return 2;
  std::promise<PeerLinkResult<PeerLinkConnection>> dialled;
  endpoint.connect(PeerLinkEndpointAddr{*id, std::nullopt, {target}}, kAlpn,
                   [&](PeerLinkResult<PeerLinkConnection> c) { dialled.set_value(std::move(c)); });
  auto conn = dialled.get_future().get();
  if (!conn) {
    std::printf("FAILED %s\n", conn.error().message.c_str());
    return 1;
  }
  std::promise<std::string> echoed;
  // Starts reading before the datagram is sent, so the reader is in place when the echo comes.
  conn->readDatagram([&](PeerLinkResult<base::Bytes> d) {
    echoed.set_value(d ? std::string(d->begin(), d->end()) : "error");
  });
  (void)conn->sendDatagram(base::asBytes("datagram over halvern/1"));
  std::promise<std::string> streamed;
  conn->openBi([&](PeerLinkResult<PeerLinkBiStream> s) {
    if (!s) return streamed.set_value("error");
    s->send.writeAll(base::Bytes{'p', 'i', 'n', 'g'}, [](PeerLinkResult<void>) {});
    // Four bytes, the length of "ping"; the echo may come back in pieces, and readExact gathers
    // them.
    s->recv.readExact(4, [&](PeerLinkResult<base::Bytes> r) {
      streamed.set_value(r ? std::string(r->begin(), r->end()) : "error");
    });
  });
  auto d = echoed.get_future();
  auto s = streamed.get_future();
  // A datagram can get lost, so the waits are bounded. They run one after the other, up to 20
  // seconds together.
  if (d.wait_for(std::chrono::seconds(10)) != std::future_status::ready ||
      s.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    std::printf("FAILED no echo\n");
    return 1;
  }
  std::printf("ECHO %s | %s\n", d.get().c_str(), s.get().c_str());
  conn->close(0, base::asBytes("done"));
  std::promise<void> closed;
  endpoint.close([&] { closed.set_value(); });
  // Waits for the endpoint to finish closing, so the process does not exit in the middle of it.
  closed.get_future().wait();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string bind = "127.0.0.1:0";
  std::string keyHex;
  std::string connect;
  std::string peerId;
  uint64_t idleMs = 0;
  uint64_t keepAliveMs = 0;
  bool sink = false;
  // Arguments are read in pairs of flag and value; a last flag without a value is skipped, and so
  // are unknown flags.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    std::string value = argv[i + 1];
    if (flag == "--bind") bind = value;
    if (flag == "--key") keyHex = value;
    if (flag == "--connect") connect = value;
    if (flag == "--id") peerId = value;
    if (flag == "--idle-ms") idleMs = std::stoull(value);
    if (flag == "--keep-alive-ms") keepAliveMs = std::stoull(value);
    if (flag == "--sink") sink = value == "1";
  }
  PeerLinkEndpoint::Options options;
  options.preset = std::make_shared<Preset>(bind, idleMs, keepAliveMs);
  if (!keyHex.empty()) {
    auto bytes = PeerLinkEndpointId::fromHex(keyHex);  // same text form as a key
    if (!bytes) return 2;
    options.secretKey = *PeerLinkSecretKey::fromBytes(bytes->bytes());
  }
  // Only the server lists the protocol here, since the client names it in its connect call.
  if (connect.empty()) options.alpns = std::vector<base::Bytes>{kAlpn};
  auto endpoint = PeerLinkEndpoint::bind(std::move(options));
  if (!endpoint) {
    std::fprintf(stderr, "bind failed: %s\n", endpoint.error().message.c_str());
    return 2;
  }
  if (!connect.empty()) return runClient(**endpoint, connect, peerId);

  // With the default port 0 the system picks the port, so the caller learns the real address from
  // this line.
  std::printf("READY %s %s\n", (*endpoint)->boundSockets().at(0).c_str(),
              (*endpoint)->id().hex().c_str());
  // Output to a pipe is buffered in full, so without the flush a parent process could wait for
  // READY in vain.
  std::fflush(stdout);
  acceptLoop(*endpoint, sink);
  char buf[64];
  // Keeps the process alive while the callbacks work. The input is thrown away; end of input or a
  // read error ends the loop.
  while (read(STDIN_FILENO, buf, sizeof buf) > 0) {
  }
  if (sink) {
    std::printf("RECEIVED %llu %llu %llu\n", static_cast<unsigned long long>(sunkDatagrams.load()),
                static_cast<unsigned long long>(sunkDatagramBytes.load()),
                static_cast<unsigned long long>(sunkStreamBytes.load()));
    std::fflush(stdout);
  }
  return 0;
}
