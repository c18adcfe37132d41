// Host to viewer over loopback: 1080p60 x264 frames at 20 Mbit/s through
// FrameSender → PeerLinkDatagramPath → QUIC → VideoReceiver, against the
// same frames pushed through an in-memory link straight into a Reassembler.
//
// Counters: delivery_p50_ms and delivery_p99_ms, from the moment the last
// fragment of a frame was handed to the path until the receiver completed
// the frame (one process, one uptime clock); mbit_s, the video rate sent;
// host_cpu_pct and viewer_cpu_pct, per cent of one core used by each side
// (host: the sending thread, its executor and its transport worker; viewer:
// its executor and its transport worker), and the same per Mbit/s.
#include <benchmark/benchmark.h>
#include <dirent.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <thread>
#include <time.h>
#include <unistd.h>

#include "media-transport/FrameSender.hpp"
#include "media-transport/Reassembler.hpp"
#include "media-transport/TransportClock.hpp"
#include "peer-net/DatagramLoop.hpp"
#include "peer-net/HalvernEndpoint.hpp"
#include "peer-net/PeerLinkDatagramPath.hpp"
#include "peer-net/VideoReceiver.hpp"
#include "peer-net/tests/X264Frames.hpp"
#include "viewer-protocol/Datagram.hpp"

namespace halvern::peer_net {
namespace {

namespace asio = boost::asio;
using base::Bytes;
using viewer_protocol::Datagram;

// Two seconds of video are encoded and sent in a loop: 600 sent frames are five passes over the
// 120 records.
constexpr int kEncoded = 120;
constexpr int kSent = 600;  // 10 s at 60 fps
constexpr int64_t kBitrate = 20'000'000;

const std::vector<testing::EncodedRecord>& frames() {
  return testing::x264Frames(kEncoded, 1920, 1080, 60, kBitrate, 24);
}

// A snapshot of this process's threads. Comparing two snapshots tells which threads were started
// in between, and so which side they belong to.
std::set<int> threadIds() {
  std::set<int> out;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) {
      // Skips the "." and ".." entries; the other names are thread ids.
      if (entry->d_name[0] != '.') out.insert(std::atoi(entry->d_name));
    }
    closedir(dir);
  }
  return out;
}

// User plus system time of one thread, in steps of a clock tick. A thread that has ended gives an
// empty line and counts as 0.
double threadCpuSeconds(int tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The thread name stands in parentheses and may itself hold spaces or a ")", so fields are
  // counted from the last one. In "42 (a) b) S 1" the text after it starts with "S", which is
  // field 3.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    // Fields 14 and 15 are the user and system ticks.
    if (i == 14 || i == 15) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Covers the calling thread alone, which is enough for the in-memory run, where sending and
// reassembling share one thread.
double ownThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double cpuOf(const std::set<int>& tids) {
  double total = 0;
  for (int tid : tids) total += threadCpuSeconds(tid);
  return total;
}

std::set<int> newThreads(const std::set<int>& before) {
  std::set<int> out;
  for (int tid : threadIds()) {
    if (!before.contains(tid)) out.insert(tid);
  }
  return out;
}

// An executor on a thread of its own; its thread id is known.
struct Executor {
  asio::io_context io;
  // Keeps run() from returning while there is nothing to do, as is the case before the first
  // coroutine is spawned.
  asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
  std::promise<int> tid;
  // Declared last because the thread uses the io context and the promise as soon as it starts, and
  // members are initialised in order of declaration.
  std::thread thread{[this] {
    tid.set_value(static_cast<int>(gettid()));
    io.run();
  }};
  ~Executor() {
    guard.reset();
    // Stopping drops work still pending, so coroutines whose results matter must be awaited before
    // this. The join then makes sure the thread is gone before the io context is destroyed.
    io.stop();
    thread.join();
  }
};

// Sorts its own copy and picks one value without interpolating: of 10 values, 0.5 takes index 5
// and 0.99 takes index 9. The index is capped at the last value.
double percentile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(q * static_cast<double>(values.size())))];
}

template <typename T>
T waitFor(std::future<T> future) {
  // Thirty seconds without a result throw, so a stalled coroutine cannot hang the benchmark here.
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) throw std::runtime_error("timed out");
  return future.get();
}

template <typename T>
std::future<T> start(asio::io_context& io, asio::awaitable<T> task) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  // The task and promise are passed as parameters, not captured: the lambda object is gone after
  // this statement, while parameters live on in the coroutine frame.
  detail::spawnDetached(io.get_executor(), [](asio::awaitable<T> task, std::shared_ptr<std::promise<T>> p) -> asio::awaitable<void> {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      p->set_value();
    } else {
      p->set_value(co_await std::move(task));
    }
  }(std::move(task), promise));
  return future;
}

// Takes a single session and answers its Hello. Gives null if the stream yields none. The stream
// is a plain pointer, so the caller must keep it alive until the result is in.
asio::awaitable<std::shared_ptr<HalvernSession>> admitOne(SessionStream<TicketSession>* stream) {
  auto admitted = co_await stream->next();
  if (!admitted) co_return nullptr;
  const viewer_protocol::ControlMessage ack = viewer_protocol::ControlMessage::helloAck{viewer_protocol::HelloAck{}};
  (void)co_await admitted->session->control()->send(ack);
  co_return admitted->session;
}

asio::awaitable<NetResult<HalvernEndpoint::Connected>> dialHost(std::shared_ptr<HalvernEndpoint> viewer, std::string key,
                                                                AddressHints hints) {
  viewer_protocol::Hello hello;
  hello.protocolVersion = 1;
  std::function<void(ApprovalEvent)> noApproval;
  std::shared_ptr<HandshakeHandle> noHandle;
  co_return co_await viewer->connectSession(std::move(key), std::move(hints), std::move(hello), noApproval, noHandle);
}

void BM_MediaRoadQuic(benchmark::State& state) {
  const auto& records = frames();
  for (auto _ : state) {
    NetworkConfig network = NetworkConfig::directOnly();
    network.measurementPath = NetworkConfig::MeasurementPath::ipv4Loopback;
    auto sleeper = std::make_shared<ContinuousSleeper>();
    // The two sides are set up strictly one after the other, with a snapshot before each. Threads
    // started by a bind can then be credited to the right side.
    auto before = threadIds();
    Executor hostExec;
    auto host = *HalvernEndpoint::bind(std::nullopt, EndpointMode::loopback, network, ConnectionTimeouts::session(), true,
                                       NetContext{hostExec.io.get_executor(), sleeper});
    std::set<int> hostThreads = newThreads(before);
    before = threadIds();
    Executor viewerExec;
    auto viewer = *HalvernEndpoint::bind(std::nullopt, EndpointMode::loopback, network, ConnectionTimeouts::session(),
                                         false, NetContext{viewerExec.io.get_executor(), sleeper});
    std::set<int> viewerThreads = newThreads(before);
    hostThreads.insert(static_cast<int>(gettid()));  // the sending thread

    HalvernEndpoint::TicketAuthorize admitAll = [](const viewer_protocol::Hello&, const Bytes&) {
      return std::optional<viewer_protocol::SessionEndReason>{};
    };
    auto stream = host->acceptTicketSessions(5'000'000, {}, admitAll);
    // Started without waiting, so the host is already taking sessions while this thread blocks on
    // the dial.
    auto admitted = start(hostExec.io, admitOne(stream.get()));
    auto connected = waitFor(start(viewerExec.io, dialHost(viewer, host->publicKeyHex(), host->addressHints())));
    auto hostSession = waitFor(std::move(admitted));
    if (!connected || !hostSession) {
      state.SkipWithError("no connection");
      return;
    }
    auto sender = makeFrameSender(hostSession, std::nullopt);
    auto receiver = std::make_shared<VideoReceiver>(connected->session);
    // Guards sentAt and delivery, which the sending thread and the viewer's executor both use.
    std::mutex mutex;
    std::map<uint32_t, uint64_t> sentAt;
    std::vector<double> delivery;
    CancelSignal cancel;
    std::function<NetResult<void>(VideoReceiver::Event)> onFrame = [&](VideoReceiver::Event event) -> NetResult<void> {
      if (event.kind != VideoReceiver::Event::Kind::frame) return {};
      std::lock_guard lock(mutex);
      auto it = sentAt.find(event.frame.frameSeq);
      // Only frames with a recorded send time no later than their arrival enter the sample. Sent
      // at 1,000,000 and completed at 1,002,500 microseconds gives 2.5 ms.
      if (it != sentAt.end() && event.arrivalMicros >= it->second) {
        delivery.push_back(static_cast<double>(event.arrivalMicros - it->second) / 1000.0);
      }
      return {};
    };
    auto reading = start(viewerExec.io, receiver->run(onFrame, cancel));
    std::function<asio::awaitable<void>()> noKeyframe = []() -> asio::awaitable<void> { co_return; };
    auto ticking = start(viewerExec.io, receiver->runTicker(VideoReceiver::tickIntervalMicros, noKeyframe, cancel));
    // The host reads the viewer's feedback and NACKs on its executor.
    auto hostReading = start(hostExec.io, [](std::shared_ptr<HalvernSession> session, media_transport::FrameSender* sender,
                                             std::shared_ptr<Sleeper> sleeper, CancelSignal cancel) -> asio::awaitable<void> {
      // Lives in the coroutine frame, so the handler may hold a reference to it for as long as the
      // receive loop is awaited.
      PeerLinkDatagramConnection connection(session->connection());
      DatagramLoop::OnFailure onFailure;
      DatagramLoop::Sleep sleep = [sleeper, cancel](uint64_t micros) { return sleeper->sleep(micros, cancel); };
      DatagramLoop::Handler handler = [sender, &connection](Bytes bytes) -> NetResult<void> {
        auto datagram = Datagram::decode(bytes);
        // Datagrams that do not decode are passed over as a success, which keeps the loop going.
        if (!datagram) return {};
        if (auto* f = std::get_if<viewer_protocol::TransportFeedback>(&datagram->value)) sender->onFeedback(*f);
        if (auto* n = std::get_if<viewer_protocol::Nack>(&datagram->value)) sender->retransmit(*n);
        // Only requests are echoed. Answering responses too would let both ends bounce the same
        // ping for ever.
        if (auto* p = std::get_if<viewer_protocol::Ping>(&datagram->value); p && !p->isResponse) {
          auto echo = *p;
          echo.isResponse = true;
          if (auto reply = Datagram(echo).encoded()) (void)connection.sendDatagram(*reply);
        }
        return {};
      };
      (void)co_await DatagramLoop::receive(connection, onFailure, sleep, handler, cancel);
    }(hostSession, sender.get(), sleeper, cancel));

    // The future is ready once the thread runs. A set holds each id once, so a thread already
    // found in the snapshot is not counted twice.
    hostThreads.insert(waitFor(hostExec.tid.get_future()));
    viewerThreads.insert(waitFor(viewerExec.tid.get_future()));
    // Read after the connection stands, so the handshake's CPU stays out of the figures.
    const double hostCpu0 = cpuOf(hostThreads);
    const double viewerCpu0 = cpuOf(viewerThreads);
    const auto t0 = std::chrono::steady_clock::now();
    int64_t bytes = 0;
    for (int i = 0; i < kSent; ++i) {
      // After record 119 comes record 0 again. The flag sent along is true at that point, for i =
      // 0, 120, 240, 360 and 480.
      const auto& record = records[static_cast<size_t>(i % kEncoded)];
      auto sent = sender->send(record.bytes, i % kEncoded == 0, false, 0, false);
      // Read after send returns, so time spent inside send is not part of the delivery time.
      const uint64_t now = media_transport::clockMicros();
      // The call can succeed and still report false; such a frame gets no send time and adds no
      // bytes.
      if (sent && *sent) {
        std::lock_guard lock(mutex);
        sentAt[sender->lastSent().frameSeq] = now;
        bytes += static_cast<int64_t>(record.bytes.size());
      }
      // Each deadline is reckoned from t0, so a late frame does not push back the ones after it.
      // The last, 600 × 16,667 microseconds, falls at about 10.0002 s.
      std::this_thread::sleep_until(t0 + std::chrono::microseconds((i + 1) * 16'667));
    }
    // Gives frames still under way time to arrive. The pause is part of the seconds below, so
    // rates and CPU are taken over about 10.2 s.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Both CPU differences are taken before cancelling, which leaves the teardown out.
    const double hostCpu = cpuOf(hostThreads) - hostCpu0;
    const double viewerCpu = cpuOf(viewerThreads) - viewerCpu0;
    cancel.cancel();
    connected->session->close(viewer_protocol::SessionEndReason::user);
    hostSession->close(viewer_protocol::SessionEndReason::user);
    // The three coroutines use locals of this iteration, such as the mutex, the maps and the
    // sender, by reference or pointer. They must have ended before those go out of scope.
    waitFor(std::move(reading));
    waitFor(std::move(ticking));
    waitFor(std::move(hostReading));
    const double mbit = static_cast<double>(bytes) * 8 / seconds / 1e6;
    std::lock_guard lock(mutex);
    state.counters["frames_delivered"] = static_cast<double>(delivery.size());
    state.counters["frames_lost"] = static_cast<double>(receiver->statistics().framesLost);
    state.counters["delivery_p50_ms"] = percentile(delivery, 0.5);
    state.counters["delivery_p99_ms"] = percentile(delivery, 0.99);
    state.counters["mbit_s"] = mbit;
    state.counters["host_cpu_pct"] = 100 * hostCpu / seconds;
    state.counters["viewer_cpu_pct"] = 100 * viewerCpu / seconds;
    state.counters["host_cpu_pct_per_mbit"] = 100 * hostCpu / seconds / mbit;
    state.counters["viewer_cpu_pct_per_mbit"] = 100 * viewerCpu / seconds / mbit;
    // Each close runs on its side's own executor, so it has to finish before the Executor
    // destructors stop them.
    waitFor(start(hostExec.io, host->close()));
    waitFor(start(viewerExec.io, viewer->close()));
  }
}
// One iteration already lasts over ten seconds. Real time is used because the sending thread
// sleeps through much of it.
BENCHMARK(BM_MediaRoadQuic)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The in-memory link: each datagram goes straight into a Reassembler.
class MemoryPath final : public media_transport::DatagramPath {
 public:
  using DatagramPath::send;
  // The fixed answers here and for the queue describe a link that is never full, so the sender
  // sees no backlog.
  int64_t maxDatagramSize() const override { return 1200; }
  int64_t sendBufferSpace() override { return 1 << 20; }
  media_transport::PathResult send(media_transport::Bytes datagram) override {
    auto decoded = Datagram::decode(datagram);
    if (!decoded) return {};
    // Taken before reassembly, so a frame's completion time is the moment its completing datagram
    // was handed in.
    const uint64_t now = media_transport::clockMicros();
    for (auto& event : reassembler.receive(std::move(*decoded), now)) {
      if (const auto* frame = event.frame()) completedAt[frame->frameSeq] = now;
    }
    return {};
  }
  std::optional<int64_t> queuedBytes() override { return 0; }
  media_transport::Reassembler reassembler{32};
  std::map<uint32_t, uint64_t> completedAt;
};

void BM_MediaRoadInMemory(benchmark::State& state) {
  const auto& records = frames();
  for (auto _ : state) {
    auto path = std::make_shared<MemoryPath>();
    media_transport::FrameSender sender(path, std::nullopt, false);
    std::vector<double> delivery;
    const auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = ownThreadCpuSeconds();
    int64_t bytes = 0;
    // No pacing here: the frames are pushed as fast as they can be processed, so the CPU used is
    // the bare work for 10 s of video.
    for (int i = 0; i < kSent; ++i) {
      const auto& record = records[static_cast<size_t>(i % kEncoded)];
      auto sent = sender.send(record.bytes, i % kEncoded == 0, false, 0, false);
      const uint64_t now = media_transport::clockMicros();
      if (sent && *sent) {
        bytes += static_cast<int64_t>(record.bytes.size());
        auto it = path->completedAt.find(sender.lastSent().frameSeq);
        // Completed while the last fragment was handed over: no wait at all.
        delivery.push_back(it == path->completedAt.end() ? 0.0
                                                         : static_cast<double>(it->second > now ? it->second - now : 0) / 1000.0);
      }
    }
    const double cpu = ownThreadCpuSeconds() - cpu0;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Taken from the reassembler, because the delivery list gets an entry for each frame sent,
    // completed or not.
    state.counters["frames_delivered"] = static_cast<double>(path->reassembler.statistics().framesDelivered);
    state.counters["delivery_p50_ms"] = percentile(delivery, 0.5);
    state.counters["delivery_p99_ms"] = percentile(delivery, 0.99);
    // CPU of sending and reassembling the whole 10 s of video, as per cent
    // of one core over those 10 s of video time.
    const double mbit = static_cast<double>(bytes) * 8 / (kSent / 60.0) / 1e6;
    state.counters["mbit_s"] = mbit;
    // 600 frames at 60 per second are 10 s, so 0.5 s of CPU would show as 5 per cent.
    state.counters["both_sides_cpu_pct"] = 100 * cpu / (kSent / 60.0);
    state.counters["both_sides_cpu_pct_per_mbit"] = 100 * cpu / (kSent / 60.0) / mbit;
    (void)seconds;
  }
}
BENCHMARK(BM_MediaRoadInMemory)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace halvern::peer_net
