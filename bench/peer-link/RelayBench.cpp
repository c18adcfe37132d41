// Forwarding through halvern-relay (a process of its own) on loopback:
// throughput and the relay's CPU per Mbit/s of 1200-byte packets, and the
// time from dialling a peer by key and relay URL to its first stream byte.
// The comparison with a TURN relay carrying the same packets is not here
// yet: it needs a TURN client of ours on this side.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "peer-link/PeerLinkEndpoint.hpp"
#include "peer-link/linux/RelayClient.hpp"
#include "peer-link/relay/tests/RelayTestSupport.hpp"
#include "peer-link/tests/TestSupport.hpp"

namespace halvern::peer_link {
namespace {

// CPU seconds of a process, from its threads' schedstat (nanoseconds).
double relayCpuSeconds(pid_t pid) {
  // Adds up the on-CPU time of the threads alive at this moment. If the task folder cannot be
  // opened, the error code leaves nothing to walk and the result is 0, so only the difference of
  // two readings is of use.
  double total = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream schedstat(task.path() / "schedstat");
    // Stays 0 when the thread has ended since the folder was listed, so that thread then adds
    // nothing.
    unsigned long long ns = 0;
    schedstat >> ns;
    total += static_cast<double>(ns) / 1e9;
  }
  return total;
}

void BM_RelayForwarding(benchmark::State& state) {
  test_support::ScratchFolder folder("relay-bench");
  const auto certificate = relay::testing::makeTestCertificate(folder);
  auto relayProcess = relay::testing::startRelayProcess(certificate, "127.0.0.1");
  if (!certificate.ok || !relayProcess.ok) {
    state.SkipWithError("no relay");
    return;
  }
  boost::asio::io_context io;
  const std::string url = "https://127.0.0.1:" + std::to_string(relayProcess.port);
  const auto senderKey = PeerLinkSecretKey::generate();
  const auto receiverKey = PeerLinkSecretKey::generate();
  size_t receivedBytes = 0;
  detail::RelayClient::Handlers receiving;
  // Counts packet bytes and is never reset between iterations, which is why each iteration waits
  // for a target relative to the current count.
  receiving.onReceive = [&](const detail::RelayKey&, base::ByteView packet) { receivedBytes += packet.size(); };
  auto sender = detail::RelayClient::create(io, {url, certificate.certificateFile}, senderKey, {});
  auto receiver = detail::RelayClient::create(io, {url, certificate.certificateFile}, receiverKey, receiving);
  // A success adds 1 and a failure adds 100, so the wait for at least 2 also ends on the first
  // failure. Two successes give exactly 2, one of each gives 101.
  int connected = 0;
  for (auto* client : {&sender, &receiver}) {
    (*client)->connect([&](std::expected<void, std::string> r) { connected += r ? 1 : 100; });
  }
  relay::testing::serveUntil(io, [&] { return connected >= 2; });
  if (connected != 2) {
    state.SkipWithError("clients not admitted");
    return;
  }
  const base::Bytes packet(1200, 0x33);
  constexpr size_t kPackets = 20'000;  // 24 MB per iteration
  double cpu = 0, seconds = 0, bytes = 0;
  for (auto _ : state) {
    // 20,000 packets of 1200 bytes are 24,000,000 bytes, so with nothing else received the targets
    // run 24,000,000, 48,000,000 and so on.
    const size_t target = receivedBytes + kPackets * packet.size();
    // The relay's CPU is read before the clock starts and again after it has been read, which
    // keeps the walks through /proc out of the measured seconds.
    const double cpuBefore = relayCpuSeconds(relayProcess.child.pid());
    const auto start = std::chrono::steady_clock::now();
    size_t sent = 0;
    relay::testing::serveUntil(
        io,
        [&] {
          // The condition also does the sending: at each check it tops the client's queue up to
          // 256 KiB, about 219 packets, then lets the io context run. Without the limit all 24 MB
          // would be queued at once.
          while (sent < kPackets && sender->queuedBytes() < 256 * 1024) {
            sender->send(receiverKey.publicKey().bytes(), packet);
            ++sent;
          }
          // Progress is judged by what the receiver got, so the time covers the whole way through
          // the relay and not just the handing over.
          return receivedBytes >= target;
        },
        std::chrono::seconds(60));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu += relayCpuSeconds(relayProcess.child.pid()) - cpuBefore;
    bytes += static_cast<double>(kPackets * packet.size());
  }
  // The rates come from totals over all iterations, not from a mean of single rates: five
  // iterations make 120 MB, or 960 Mbit.
  const double mbit = bytes * 8 / 1e6;
  state.counters["Mbit_per_s"] = mbit / seconds;
  state.counters["relay_cpu_ms_per_Mbit"] = cpu * 1000 / mbit;
  // A share of 1 means one core fully busy; a relay with several busy threads can go above it.
  state.counters["relay_cpu_share"] = cpu / seconds;
  sender->close();
  receiver->close();
}
BENCHMARK(BM_RelayForwarding)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// No IP sockets: relayed paths only.
class RelayOnlyPreset final : public PeerLinkPreset {
 public:
  // Clearing comes last so that it also removes whatever IP transports the minimal preset may have
  // set up.
  void apply(PeerLinkEndpointBuilder& builder) override {
    builder.applyMinimalPreset();
    builder.clearIpTransports();
  }
};

void BM_RelayConnectToFirstByte(benchmark::State& state) {
  test_support::ScratchFolder folder("relay-bench");
  const auto certificate = relay::testing::makeTestCertificate(folder);
  auto relayProcess = relay::testing::startRelayProcess(certificate, "127.0.0.1");
  if (!certificate.ok || !relayProcess.ok) {
    state.SkipWithError("no relay");
    return;
  }
  const std::string url = "https://127.0.0.1:" + std::to_string(relayProcess.port);
  // Returns null unless the endpoint is bound and has reported itself online. Doing this before
  // the timed loop keeps binding and the first contact with the relay out of the result.
  const auto bindOne = [&](bool accepts) {
    PeerLinkEndpoint::Options options;
    options.preset = std::make_shared<RelayOnlyPreset>();
    PeerLinkRelayMap relays;
    (void)relays.insert({url, std::nullopt});
    options.relayMode = PeerLinkRelayMode::custom(relays);
    if (accepts) options.alpns = std::vector<base::Bytes>{testing::kAlpn};
    options.config.relayTrustFile = certificate.certificateFile;
    auto endpoint = PeerLinkEndpoint::bind(std::move(options));
    testing::Awaited<bool> online;
    auto done = online.callback();
    if (endpoint) (*endpoint)->online([done]() mutable { done(true); });
    return endpoint && online.ready() ? *endpoint : nullptr;
  };
  auto server = bindOne(true);
  auto client = bindOne(false);
  if (!server || !client) {
    state.SkipWithError("endpoints not online");
    return;
  }
  for (auto _ : state) {
    // Accepting is set up before the dial, so the server is ready when the connection arrives.
    auto accepted = testing::acceptNext(*server);
    testing::Awaited<PeerLinkResult<base::Bytes>> firstByte;
    auto deliver = firstByte.callback();
    auto dialled = testing::dial(*client, PeerLinkEndpointAddr{server->id(), url, {}});
    if (!dialled) {
      state.SkipWithError("dial failed");
      return;
    }
    auto serverSide = accepted->get();
    if (!serverSide) {
      state.SkipWithError("accept failed");
      return;
    }
    // The same callback takes the byte or the error of either step, so a failed accept ends the
    // wait below as well.
    serverSide->acceptUni([deliver](PeerLinkResult<PeerLinkRecvStream> stream) mutable {
      if (!stream) return deliver(std::unexpected(stream.error()));
      stream->readExact(1, deliver);
    });
    // Opening a QUIC stream sends nothing by itself. The one byte written here is what makes the
    // stream visible to the server and lets its accept complete.
    dialled->openUni([](PeerLinkResult<PeerLinkSendStream> stream) {
      if (stream) stream->writeAll(base::Bytes{1}, [](PeerLinkResult<void>) {});
    });
    if (!firstByte.get().has_value()) {
      state.SkipWithError("no first byte");
      return;
    }
    dialled->close(0, base::asBytes("done"));
  }
}
BENCHMARK(BM_RelayConnectToFirstByte)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace
}  // namespace halvern::peer_link
