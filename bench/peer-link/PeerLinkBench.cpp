// Throughput and CPU of the QUIC transport between two processes on
// loopback, and handshake time. The receiving side is a peer_link_peer sink
// process; CPU is measured per process over the sending window.
//
// The anchor, iperf3 UDP at the same rate, datagram size and hand-over
// cadence (its pacing timer), runs first in the same binary; the QUIC runs
// report their CPU as a ratio of it. The sender's transport CPU is the
// process's CPU less the hand-over thread's own loop: of that thread only
// the time inside the transport's calls counts.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <time.h>

#include <chrono>
#include <map>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "peer-link/PeerLinkEndpoint.hpp"
#include "test-support/ChildProcess.hpp"


namespace halvern::peer_link {
namespace {

using Clock = std::chrono::steady_clock;
const base::Bytes kAlpn = {'h', 'a', 'l', 'v', 'e', 'r', 'n', '/', '1'};

double cpuSecondsSelf() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of one task from its schedstat file (nanoseconds on CPU; the
// stat file's clock ticks are too coarse for a few per cent over seconds).
double cpuSecondsOfTask(const std::filesystem::path& task) {
  std::ifstream schedstat(task / "schedstat");
  unsigned long long ns = 0;
  schedstat >> ns;
  return static_cast<double>(ns) / 1e9;
}

// CPU seconds of a process: all its threads.
double cpuSecondsOf(pid_t pid) {
  double total = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    total += cpuSecondsOfTask(task.path());
  }
  return total;
}

// CPU seconds of this process's transport worker threads alone, without
// the thread that hands the datagrams over.
double cpuSecondsOfWorkers() {
  double total = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "halvern.peer") total += cpuSecondsOfTask(task.path());
  }
  return total;
}

double cpuSecondsOfThisThread() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}


// A sink peer in its own process.
class Sink {
 public:
  Sink() {
    key_ = PeerLinkSecretKey::generate();
    const std::string keyHex = PeerLinkEndpointId::fromBytes(key_->secretBytes())->hex();
    halvern::test_support::ChildOptions options;
    options.pipeStdin = true;
    options.stdoutTo = halvern::test_support::ChildOptions::Output::pipe;
    process_ = halvern::test_support::ChildProcess({PEER_LINK_PEER, "--sink", "1", "--key", keyHex}, options);
    if (!process_.started()) throw std::runtime_error("spawn: " + process_.error());
    std::istringstream words(readLine());
    std::string ready;
    words >> ready >> address_;
  }
  ~Sink() {
    process_.signal(SIGKILL);
    (void)process_.waitFor(std::chrono::seconds(10));
  }
  PeerLinkEndpointAddr addr() const { return {key_->publicKey(), std::nullopt, {address_}}; }
  pid_t pid() const { return process_.pid(); }
  // Ends the sink and answers what it received: datagrams, their bytes, stream bytes.
  std::array<uint64_t, 3> finish() {
    process_.closeStdin();
    std::istringstream words(readLine());
    std::string tag;
    std::array<uint64_t, 3> got{};
    words >> tag >> got[0] >> got[1] >> got[2];
    (void)process_.waitFor(std::chrono::seconds(20));
    return got;
  }

 private:
  std::string readLine() {
    auto line = process_.readLine(std::chrono::seconds(20));
    if (!line) throw std::runtime_error("sink silent");
    return *line;
  }
  std::optional<PeerLinkSecretKey> key_;
  halvern::test_support::ChildProcess process_;
  std::string address_;
};

class LoopbackPreset final : public PeerLinkPreset {
 public:
  void apply(PeerLinkEndpointBuilder& b) override {
    b.applyMinimalPreset();
    b.clearIpTransports();
    (void)b.bindAddress("127.0.0.1:0");
  }
};

std::shared_ptr<PeerLinkEndpoint> endpoint(bool accepts) {
  PeerLinkEndpoint::Options options;
  options.preset = std::make_shared<LoopbackPreset>();
  if (accepts) options.alpns = std::vector<base::Bytes>{kAlpn};
  return *PeerLinkEndpoint::bind(std::move(options));
}

PeerLinkConnection dial(PeerLinkEndpoint& client, const PeerLinkEndpointAddr& to) {
  std::promise<PeerLinkResult<PeerLinkConnection>> p;
  client.connect(to, kAlpn, [&](PeerLinkResult<PeerLinkConnection> c) { p.set_value(std::move(c)); });
  auto c = p.get_future().get();
  if (!c) throw std::runtime_error(c.error().message);
  return *c;
}

// The hand-over loop: every stepMicros, offers what is due at perSecond
// (0: offers as fast as send() takes them) until `end`; send() answers
// whether it took one, runEnd() runs after each run of sends.
template <typename Send, typename RunEnd>
void pace(Clock::time_point start, Clock::time_point end, double perSecond, int64_t stepMicros, Send send,
          RunEnd runEnd) {
  uint64_t offered = 0;
  while (Clock::now() < end) {
    if (perSecond > 0) {
      double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      uint64_t due = static_cast<uint64_t>(elapsed * perSecond);
      while (offered < due) {
        if (!send()) break;
        ++offered;
      }
      runEnd();
      std::this_thread::sleep_for(std::chrono::microseconds(stepMicros));
    } else if (send()) {
      ++offered;
    } else {
      runEnd();
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
}

// iperf3's figures for the same rate and cadence, from the anchor runs.
struct IperfFigures {
  double senderCpuPercent = 0;
  double receiverCpuPercent = 0;
};
std::map<int64_t, IperfFigures>& iperfAnchors() {
  static std::map<int64_t, IperfFigures> anchors;
  return anchors;
}

// Sends datagrams of `size` bytes for `seconds`, at `mbit` Mbit/s (0: as
// fast as the send queue takes them), handing them over every stepMicros.
void datagrams(benchmark::State& state, double mbit, size_t size, double seconds,
               int64_t stepMicros = 500) {
  for (auto _ : state) {
    Sink sink;
    auto client = endpoint(false);
    PeerLinkConnection conn = dial(*client, sink.addr());
    // Path MTU discovery raises the limit above 1200 within a few round trips.
    auto until = Clock::now() + std::chrono::seconds(3);
    uint64_t warmup = 0, warmupBytes = 0;
    while (conn.maxDatagramSize().value_or(0) < size && Clock::now() < until) {
      if (conn.sendDatagram(base::Bytes(100, 0))) {
        ++warmup;
        warmupBytes += 100;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    size_t payload = std::min(size, conn.maxDatagramSize().value_or(0));
    base::Bytes d(payload, 0x5a);
    double cpu0 = cpuSecondsSelf();
    double workerCpu0 = cpuSecondsOfWorkers();
    double sinkCpu0 = cpuSecondsOf(sink.pid());
    uint64_t rx0 = conn.stats().udpRxDatagrams;
    auto start = Clock::now();
    auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    uint64_t sent = 0, refused = 0;
    double perSecond = mbit > 0 ? mbit * 1e6 / 8 / static_cast<double>(payload) : 0;
    // The hand-over thread's CPU inside the transport's calls, each run of
    // them timed as one.
    double inSends = 0;
    double runStart = -1;
    double pacerCpu0 = cpuSecondsOfThisThread();
    pace(start, end, perSecond, stepMicros, [&] {
      if (runStart < 0) runStart = cpuSecondsOfThisThread();
      bool taken = conn.sendDatagram(d).has_value();
      if (taken) {
        ++sent;
      } else {
        ++refused;
      }
      return taken;
    }, [&] {
      if (runStart >= 0) inSends += cpuSecondsOfThisThread() - runStart;
      runStart = -1;
    });
    double pacerCpu = cpuSecondsOfThisThread() - pacerCpu0;
    double wall = std::chrono::duration<double>(Clock::now() - start).count();
    // Let the queue drain before counting.
    while (conn.datagramSendBufferSpace() < (1u << 20) && Clock::now() < end + std::chrono::seconds(2)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    double cpu = cpuSecondsSelf() - cpu0;
    double workerCpu = cpuSecondsOfWorkers() - workerCpu0;
    double sinkCpu = cpuSecondsOf(sink.pid()) - sinkCpu0;
    uint64_t rx = conn.stats().udpRxDatagrams - rx0;
    auto got = sink.finish();
    got[0] -= std::min(got[0], warmup);
    got[1] -= std::min(got[1], warmupBytes);
    double sentMbit = static_cast<double>(sent * payload) * 8 / wall / 1e6;
    double gotMbit = static_cast<double>(got[1]) * 8 / wall / 1e6;
    state.counters["payload_bytes"] = static_cast<double>(payload);
    state.counters["sent_Mbit/s"] = sentMbit;
    state.counters["received_Mbit/s"] = gotMbit;
    state.counters["loss_%"] = sent ? 100.0 * (1.0 - static_cast<double>(got[0]) / static_cast<double>(sent)) : 0;
    // The transport's share: every other thread, and the hand-over
    // thread's time inside its calls; the pacing loop around them is the
    // benchmark's own.
    double transportCpu = std::max(0.0, cpu - pacerCpu + inSends);
    state.counters["sender_cpu_%"] = 100 * cpu / wall;
    state.counters["sender_pacing_loop_cpu_%"] = 100 * (pacerCpu - inSends) / wall;
    state.counters["sender_in_send_calls_cpu_%"] = 100 * inSends / wall;
    state.counters["sender_transport_cpu_%"] = 100 * transportCpu / wall;
    if (auto a = iperfAnchors().find(stepMicros); mbit > 0 && a != iperfAnchors().end()) {
      if (a->second.senderCpuPercent > 0) {
        state.counters["sender_vs_iperf3"] = 100 * transportCpu / wall / a->second.senderCpuPercent;
        state.counters["sender_process_vs_iperf3"] = 100 * cpu / wall / a->second.senderCpuPercent;
      }
      if (a->second.receiverCpuPercent > 0) {
        state.counters["receiver_vs_iperf3"] = 100 * sinkCpu / wall / a->second.receiverCpuPercent;
      }
    }
    state.counters["sender_worker_cpu_%"] = 100 * workerCpu / wall;
    state.counters["receiver_cpu_%"] = 100 * sinkCpu / wall;
    state.counters["sender_cpu_%_per_Mbit"] = sentMbit > 0 ? 100 * cpu / wall / sentMbit : 0;
    state.counters["receiver_cpu_%_per_Mbit"] = gotMbit > 0 ? 100 * sinkCpu / wall / gotMbit : 0;
    state.counters["refused_full"] = static_cast<double>(refused);
    // What the sender receives back: for datagrams alone, the peer's ACKs.
    state.counters["sender_rx_packets/s"] = static_cast<double>(rx) / wall;
  }
}

// The argument is the pacing step in µs: 500 (about 3 datagrams at a time)
// and 4000 (about 20, like a frame's worth of media every few ms).
void BM_Datagrams50Mbit(benchmark::State& state) { datagrams(state, 50, 1200, 3, state.range(0)); }
void BM_DatagramsUnpaced(benchmark::State& state) { datagrams(state, 0, 1200, 3); }

// A number after `"key":` in iperf3's JSON report, searched from `from`.
double jsonNumber(const std::string& json, const std::string& key, size_t from = 0) {
  size_t at = json.find("\"" + key + "\":", from);
  if (at == std::string::npos) return 0;
  return std::strtod(json.c_str() + at + key.size() + 3, nullptr);
}

// The anchor: iperf3 UDP, 1200-byte datagrams at 50 Mbit/s for 3 s, its
// pacing timer at the argument (µs), both ends on loopback.
void BM_Iperf3Udp50Mbit(benchmark::State& state) {
  const std::string port = "52311";
  for (auto _ : state) {
    halvern::test_support::ChildProcess server({"iperf3", "-s", "-1", "-B", "127.0.0.1", "-p", port});
    if (!server.started()) {
      state.SkipWithError("iperf3 is not installed");
      return;
    }
    halvern::test_support::RunOptions quiet;
    quiet.captureStderr = false;
    quiet.timeout = std::chrono::seconds(20);
    std::string json;
    for (int attempt = 0; attempt < 20 && json.find("cpu_utilization_percent") == std::string::npos; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      json = halvern::test_support::run({"iperf3", "-c", "127.0.0.1", "-p", port, "-u", "-b", "50M", "-l", "1200", "-t",
                                         "3", "-J", "--pacing-timer", std::to_string(state.range(0))},
                                        quiet)
                 .output;
    }
    (void)server.stop();
    size_t cpuAt = json.find("cpu_utilization_percent");
    if (cpuAt == std::string::npos) {
      state.SkipWithError("iperf3 gave no report");
      return;
    }
    IperfFigures f{jsonNumber(json, "host_total", cpuAt), jsonNumber(json, "remote_total", cpuAt)};
    iperfAnchors()[state.range(0)] = f;
    size_t sumAt = json.find("\"sum\":", json.find("\"end\":"));
    state.counters["received_Mbit/s"] = jsonNumber(json, "bits_per_second", sumAt) / 1e6;
    state.counters["loss_%"] = jsonNumber(json, "lost_percent", sumAt);
    state.counters["sender_cpu_%"] = f.senderCpuPercent;
    state.counters["receiver_cpu_%"] = f.receiverCpuPercent;
  }
}

void BM_StreamThroughput(benchmark::State& state) {
  const size_t total = 256u << 20;
  const size_t chunk = 1u << 20;
  for (auto _ : state) {
    Sink sink;
    auto client = endpoint(false);
    PeerLinkConnection conn = dial(*client, sink.addr());
    std::promise<PeerLinkResult<PeerLinkSendStream>> opened;
    conn.openUni([&](PeerLinkResult<PeerLinkSendStream> s) { opened.set_value(std::move(s)); });
    auto stream = opened.get_future().get().value();
    double cpu0 = cpuSecondsSelf();
    double sinkCpu0 = cpuSecondsOf(sink.pid());
    auto start = Clock::now();
    base::Bytes data(chunk, 0x33);
    for (size_t done = 0; done < total; done += chunk) {
      std::promise<PeerLinkResult<void>> written;
      stream.writeAll(data, [&](PeerLinkResult<void> r) { written.set_value(r); });
      if (!written.get_future().get()) throw std::runtime_error("write failed");
    }
    (void)stream.finish();
    std::promise<void> delivered;
    stream.stopped([&](PeerLinkResult<std::optional<uint64_t>>) { delivered.set_value(); });
    delivered.get_future().wait();
    double wall = std::chrono::duration<double>(Clock::now() - start).count();
    double cpu = cpuSecondsSelf() - cpu0;
    double sinkCpu = cpuSecondsOf(sink.pid()) - sinkCpu0;
    auto got = sink.finish();
    double mbit = static_cast<double>(total) * 8 / wall / 1e6;
    state.counters["Mbit/s"] = mbit;
    state.counters["received_MiB"] = static_cast<double>(got[2]) / (1 << 20);
    state.counters["sender_cpu_%"] = 100 * cpu / wall;
    state.counters["receiver_cpu_%"] = 100 * sinkCpu / wall;
  }
}

void BM_Handshake(benchmark::State& state) {
  auto server = endpoint(true);
  auto client = endpoint(false);
  std::function<void()> acceptLoop = [&] {
    server->accept([&](std::optional<PeerLinkIncoming> incoming) {
      if (!incoming) return;
      incoming->accept([](PeerLinkResult<PeerLinkAccepting> a) {
        if (a) a->connection([](PeerLinkResult<PeerLinkConnection>) {});
      });
      acceptLoop();
    });
  };
  acceptLoop();
  for (auto _ : state) {
    PeerLinkConnection conn = dial(*client, server->addr());
    state.PauseTiming();
    conn.close(0, base::asBytes("done"));
    state.ResumeTiming();
  }
  std::promise<void> closed;
  server->close([&] { closed.set_value(); });
  closed.get_future().wait();
}

BENCHMARK(BM_Handshake)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Iperf3Udp50Mbit)->Arg(500)->Arg(4000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Datagrams50Mbit)->Arg(500)->Arg(4000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_DatagramsUnpaced)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_StreamThroughput)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace halvern::peer_link
