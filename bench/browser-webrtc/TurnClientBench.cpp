// Per-payload cost of the TURN client's relay path: wrapping a payload
// (ChannelData once bound, Send indication before) and unwrapping one.
#include <benchmark/benchmark.h>

#include <vector>

#include "browser-webrtc/src/stun/Integrity.hpp"
#include "browser-webrtc/src/stun/Message.hpp"
#include "browser-webrtc/src/stun/Writer.hpp"
#include "browser-webrtc/src/turn/TurnClient.hpp"

namespace {

using namespace halvern::browser_webrtc;

// These addresses only label datagrams: requests and replies pass between the client and the
// benchmark in memory buffers.
const halvern::base::SocketAddress kServer = *halvern::base::parseSocketAddress("127.0.0.1:3478");
const halvern::base::SocketAddress kPeer = *halvern::base::parseSocketAddress("127.0.0.1:40000");

// A client with an allocation and, when `bind`, a bound channel to kPeer,
// reached by answering its own requests as a server would.
TurnClient allocatedClient(bool bind) {
  uint8_t counter = 0;
  // The lambda keeps its own copy of the counter, so it stays valid after the client is returned.
  // Its bytes run 1, 2, 3 and so on, which makes runs repeatable.
  TurnClient client(kServer, "u", "p", 0, [counter](std::span<uint8_t> out) mutable {
    for (auto& b : out) b = ++counter;
  });
  std::vector<uint8_t> request(2048);
  std::vector<uint8_t> reply(2048);
  // Parses the request in the shared buffer and writes the reply over the previous one, echoing
  // the method and transaction ID; returns the reply's length.
  const auto answer = [&](size_t length, bool error) {
    const auto m = stun::Message::parse(std::span(request).first(length));
    stun::Writer w(reply, stun::messageType(m->method(), error ? stun::MessageClass::error : stun::MessageClass::success),
                   m->transactionId());
    if (error) {
      // STUN splits an error code into class and number: 4 and 1 give 401, which makes the client
      // retry with credentials under this realm and nonce.
      const uint8_t code[4] = {0, 0, 4, 1};
      w.attr(stun::attr::kErrorCode, code);
      w.attrText(stun::attr::kRealm, "t");
      w.attrText(stun::attr::kNonce, "n");
      return *w.finish();
    }
    if (m->method() == stun::kAllocate) w.attrXorAddress(stun::attr::kXorRelayedAddress, kServer);
    // The key must match the constructor's user and password and the realm "t" sent with the 401.
    return *w.finishWithIntegrity(stun::longTermKey("u", "t", "p"));
  };
  bool first = true;
  // Runs until the client has nothing more to transmit. Only the very first request is refused,
  // since the flag outlives each call.
  const auto exchange = [&] {
    while (const auto length = client.pollTransmit(0, request)) {
      const auto out = answer(*length, first);
      first = false;
      (void)client.handleInput(std::span(reply).first(out), kServer, 0);
    }
  };
  exchange();
  exchange();
  if (bind) {
    client.prepareSend(kPeer, 0);
    exchange();
  }
  return client;
}

void BM_WrapChannelData(benchmark::State& state) {
  auto client = allocatedClient(true);
  std::vector<uint8_t> payload(static_cast<size_t>(state.range(0)), 0xAB);
  std::vector<uint8_t> out(2048);
  for (auto _ : state) {
    // Called per payload, as a sender would, so its cost is part of the measured time.
    client.prepareSend(kPeer, 1);
    benchmark::DoNotOptimize(client.wrap(kPeer, payload, out));
  }
  // Counts payload bytes only, without the framing.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_WrapChannelData)->Arg(100)->Arg(1200);

void BM_WrapSendIndication(benchmark::State& state) {
  auto client = allocatedClient(false);
  std::vector<uint8_t> payload(static_cast<size_t>(state.range(0)), 0xAB);
  std::vector<uint8_t> out(2048);
  for (auto _ : state) benchmark::DoNotOptimize(client.wrap(kPeer, payload, out));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_WrapSendIndication)->Arg(100)->Arg(1200);

void BM_UnwrapChannelData(benchmark::State& state) {
  auto client = allocatedClient(true);
  std::vector<uint8_t> datagram(static_cast<size_t>(state.range(0)) + 4, 0xAB);
  // ChannelData header: channel number 0x4000, then the payload length in big-endian order. For
  // 1200 (0x04B0) the length bytes are 0x04 and 0xB0.
  datagram[0] = 0x40;
  datagram[1] = 0x00;
  datagram[2] = static_cast<uint8_t>(state.range(0) >> 8);
  datagram[3] = static_cast<uint8_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(client.handleInput(datagram, kServer, 1));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_UnwrapChannelData)->Arg(100)->Arg(1200);

}  // namespace
