// Latency of the control channel against a plain socketpair echo of the
// same bytes, measured in the same run: a request's round trip (client →
// server → result) and one snapshot pushed to ten clients. Each iteration
// is one timed sample; p50 and p99 are reported as counters in µs.

#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "HostControl/AgentModel.hpp"
#include "HostControl/ControlClient.hpp"
#include "HostControl/ControlServer.hpp"
#include "HostControl/FrameCodec.hpp"
#include "HostControl/HostPaths.hpp"
#include "HostControl/linux/ProcessPeerInspector.hpp"

namespace halvern::host_control {
namespace {

using Clock = std::chrono::steady_clock;

// Answers each request inside the call and returns a fixed snapshot, so the time measured belongs
// to the channel and not to the work behind it.
class Handler final : public ControlHandler {
 public:
  explicit Handler(HostSnapshot s) : snapshot_(std::move(s)) {}
  void handle(ControlRequest, std::function<void(ControlResult)> done) override { done(ControlResult::ok()); }
  HostSnapshot currentSnapshot() override { return snapshot_; }

 private:
  HostSnapshot snapshot_;
};

// A snapshot of a signed-in Mac in a session, with a few history entries.
HostSnapshot typicalSnapshot() {
  // Builds the snapshot by feeding events to the model, so that its contents are what the model
  // itself would produce. Calls use fixed values, which keeps the encoded size the same from one
  // call to the next.
  AgentModel m("9.1 (bench)", "Studio", true, std::string("owner@example.com"));
  m.apply(AgentModel::SignedIn{{"owner@example.com"}, "Studio"});
  m.apply(AgentModel::ServerChanged{ServerState::connected});
  m.apply(AgentModel::DisplaysChanged{{{1, "Built-in Display", true, true}, {2, "Studio Display", false, false}}});
  m.apply(AgentModel::PowerChanged{PowerStatus{}});
  std::vector<AccessLogEntry> recent;
  // Ten entries start one second apart and each lasts 60 seconds.
  for (int i = 0; i < 10; ++i) {
    recent.push_back({1.7e9 + i, "guest@example.com", "iPhone", ViewerKind::app, AccessLogEntry::Decision::control,
                      1.7e9 + i, 1.7e9 + i + 60, AccessLogEntry::EndReason::guest, std::nullopt, std::string("acct")});
  }
  m.apply(AgentModel::AccessChanged{AccessState{std::string("123456789"), true, std::nullopt, {}, recent, false}});
  m.apply(AgentModel::ViewerStarted{ViewerKind::browser, 1.7e9, std::string("Laptop"),
                                    DeviceInfo{DeviceInfo::Kind::browser, DeviceInfo::Platform::mac, DeviceInfo::Browser::chrome}});
  return m.snapshot();
}

// Sorts the caller's samples in place. With 5000 samples p50 is index 2500 and p99 index 4950.
// Without samples no counter is set.
void report(benchmark::State& state, std::vector<double>& samples) {
  std::sort(samples.begin(), samples.end());
  if (samples.empty()) return;
  state.counters["p50_us"] = samples[samples.size() / 2];
  state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// A stream may deliver fewer bytes than asked for, so this reads on until n have arrived. It
// returns false on an error or when the other side has closed, which the echo thread uses as its
// signal to end. The buffer must hold n bytes.
bool readExactly(int fd, size_t n, uint8_t* buffer) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, buffer + got, n - got);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// The server and its io_context in this process, on a thread of their own.
struct Channel {
  // The process id keeps runs at the same time apart, and a short path under /tmp fits the small
  // fixed field of a Unix socket address.
  std::string folder = "/tmp/hcbench-" + std::to_string(::getpid());
  std::string path = folder + "/control.sock";
  boost::asio::io_context io;
  // Keeps run() going while the channel is idle between samples.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work = boost::asio::make_work_guard(io);
  ProcessPeerInspector inspector{std::nullopt};
  std::shared_ptr<Handler> handler = std::make_shared<Handler>(typicalSnapshot());
  std::shared_ptr<ControlServer> server;
  std::thread thread;

  Channel() {
    // Clears what an earlier run with the same process id may have left, such as an old socket
    // file.
    std::filesystem::remove_all(folder);
    server = ControlServer::create(io, path, PeerPolicy(std::nullopt, std::nullopt), PeerPolicy(std::nullopt, std::nullopt),
                                   "9.1 (bench)", handler, inspector, base::Logger("control"), ControlServer::Config{});
    (void)server->start();
    // Started last, so no handler runs while the constructor is still setting up the members.
    thread = std::thread([this] { io.run(); });
  }
  ~Channel() {
    // The server stops while its context still runs, then the guard is released and the context
    // stopped so that run() returns. The join must come before the members are destroyed: the
    // thread uses io, and destroying a joinable std::thread ends the process. The folder goes
    // last.
    server->stop();
    work.reset();
    io.stop();
    thread.join();
    std::filesystem::remove_all(folder);
  }
};

void BM_RequestRoundTrip(benchmark::State& state) {
  Channel channel;
  auto client = ControlClient::create(channel.io, channel.path, PeerPolicy(std::nullopt, std::nullopt), "menu",
                                      channel.inspector, base::Logger("control"), ControlClient::Config{});
  client->start();
  // Each event is requested only after the one before it has arrived. Waiting for both keeps
  // connecting and the handshake out of the samples.
  for (int i = 0; i < 2; ++i) {  // connected, first snapshot
    std::promise<void> p;
    // The callback runs on the channel's thread and refers to p on this stack, so wait() also
    // keeps p alive until it is used.
    client->events().asyncNext(channel.io, [&](auto) { p.set_value(); });
    p.get_future().wait();
  }
  std::vector<double> samples;
  for (auto _ : state) {
    const auto start = Clock::now();
    // A fresh promise is needed for each request because a promise can be set only once. Its
    // creation and the wake-up of this thread are part of the sample.
    std::promise<ControlResult> p;
    client->send(ControlRequest::selectDisplay(1), [&](ControlResult r) { p.set_value(r); });
    benchmark::DoNotOptimize(p.get_future().get());
    const auto elapsed = Clock::now() - start;
    samples.push_back(micros(elapsed));
    // Hands the library the same interval that goes into the samples, so its mean and the
    // percentiles describe the same thing.
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
  }
  report(state, samples);
  // The client uses the channel's io_context, so it is stopped before the channel is torn down.
  client->stop();
}

// The same bytes, echoed by a thread over a socketpair.
void BM_RequestRoundTripPlainEcho(benchmark::State& state) {
  // Both messages are encoded once, before the loop, so this side measures only sockets and thread
  // switches. The channel's round trip also pays for encoding and decoding.
  const auto request = *FrameCodec::encode(ClientFrame{ClientFrame::Request{1, ControlRequest::selectDisplay(1)}});
  const auto response = *FrameCodec::encode(AgentFrame{AgentFrame::Response{1, ControlResult::ok()}});
  int fds[2];
  ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
  std::thread echo([&] {
    std::vector<uint8_t> buffer(request.size());
    // Waits for a whole request and then answers with the prepared response, so the bytes each way
    // have the sizes of the real exchange rather than being a literal echo.
    while (readExactly(fds[1], request.size(), buffer.data())) {
      (void)!::write(fds[1], response.data(), response.size());
    }
  });
  std::vector<uint8_t> buffer(response.size());
  std::vector<double> samples;
  for (auto _ : state) {
    const auto start = Clock::now();
    (void)!::write(fds[0], request.data(), request.size());
    readExactly(fds[0], response.size(), buffer.data());
    const auto elapsed = Clock::now() - start;
    samples.push_back(micros(elapsed));
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
  }
  ::shutdown(fds[0], SHUT_RDWR);
  // The shutdown just before makes the thread's blocked read return 0, which ends its loop.
  // Without it this join would wait forever.
  echo.join();
  ::close(fds[0]);
  ::close(fds[1]);
  report(state, samples);
}

// Reads one frame of `size` bytes from each descriptor.
void readOneFrameEach(const std::vector<int>& fds, size_t size, std::vector<uint8_t>& buffer) {
  std::vector<size_t> got(fds.size(), 0);
  size_t done = 0;
  std::vector<pollfd> polls;
  for (int fd : fds) polls.push_back({fd, POLLIN, 0});
  while (done < fds.size()) {
    ::poll(polls.data(), polls.size(), 1000);
    for (size_t i = 0; i < fds.size(); ++i) {
      if (got[i] == size || !(polls[i].revents & POLLIN)) continue;
      // Asks for no more than is left of this frame: with 600 of 1000 bytes read, at most 400.
      // Bytes of a following frame stay in the socket for the next call.
      const ssize_t r = ::read(fds[i], buffer.data(), size - got[i]);
      if (r > 0) got[i] += static_cast<size_t>(r);
      if (got[i] == size) {
        ++done;
        // A finished descriptor no longer asks for POLLIN, so more data on it does not wake the
        // poll while others are still pending.
        polls[i].events = 0;
      }
    }
  }
}

void BM_SnapshotPushToTenClients(benchmark::State& state) {
  Channel channel;
  const HostSnapshot snapshot = typicalSnapshot();
  // The readers count bytes instead of decoding, so this must be the exact size of each pushed
  // frame. It holds because the handler's snapshot is built by the same function.
  const size_t frameSize = FrameCodec::encode(AgentFrame{AgentFrame::Snapshot{snapshot}})->size();
  std::vector<int> fds;
  auto address = socketAddress(channel.path);
  std::vector<uint8_t> buffer(1 << 20);
  // The version and text must match what the server sends. With a wrong size the setup would block
  // or leave bytes behind that the first sample would then count.
  const size_t welcomeSize = FrameCodec::encode(AgentFrame{AgentFrame::Welcome{9, "9.1 (bench)"}})->size();
  for (int i = 0; i < 10; ++i) {
    // Plain blocking sockets stand in for clients, which keeps client-side decoding out of the
    // measurement.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un));
    auto hello = *FrameCodec::encode(ClientFrame{ClientFrame::Hello{9, "bench"}});
    (void)!::write(fd, hello.data(), hello.size());
    // Takes the welcome and the first snapshot off the socket, so each descriptor is empty when
    // the timed pushes begin.
    readExactly(fd, welcomeSize + frameSize, buffer.data());
    fds.push_back(fd);
  }
  std::vector<double> samples;
  for (auto _ : state) {
    const auto start = Clock::now();
    // One call reaches all ten clients; the sample ends only when the slowest of them has its
    // whole frame.
    channel.server->broadcast(snapshot);
    readOneFrameEach(fds, frameSize, buffer);
    const auto elapsed = Clock::now() - start;
    samples.push_back(micros(elapsed));
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
  }
  for (int fd : fds) ::close(fd);
  // Reported so that a change in latency can be told from a change in the size of the snapshot.
  state.counters["frame_bytes"] = static_cast<double>(frameSize);
  report(state, samples);
}

// The same frame bytes written by a thread to ten socketpairs.
void BM_SnapshotPushToTenClientsPlainEcho(benchmark::State& state) {
  const auto frame = *FrameCodec::encode(AgentFrame{AgentFrame::Snapshot{typicalSnapshot()}});
  std::vector<int> readers, writers;
  for (int i = 0; i < 10; ++i) {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    readers.push_back(fds[0]);
    writers.push_back(fds[1]);
  }
  // One byte on this pair starts one round. The sender thread sleeps in read() between rounds, so
  // each sample includes waking another thread.
  int trigger[2];
  ::socketpair(AF_UNIX, SOCK_STREAM, 0, trigger);
  std::thread sender([&] {
    char byte;
    // Returns 0 once the trigger has been shut down, which ends the loop.
    while (::read(trigger[1], &byte, 1) == 1) {
      // A write blocks when a socket's buffer is full, and continues as the measuring thread
      // drains it.
      for (int fd : writers) (void)!::write(fd, frame.data(), frame.size());
    }
  });
  std::vector<uint8_t> buffer(1 << 20);
  std::vector<double> samples;
  for (auto _ : state) {
    const auto start = Clock::now();
    (void)!::write(trigger[0], "x", 1);
    readOneFrameEach(readers, frame.size(), buffer);
    const auto elapsed = Clock::now() - start;
    samples.push_back(micros(elapsed));
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
  }
  ::shutdown(trigger[0], SHUT_RDWR);
  // The thread uses the writers and trigger[1], so it must have ended before they are closed.
  sender.join();
  for (int fd : readers) ::close(fd);
  for (int fd : writers) ::close(fd);
  ::close(trigger[0]);
  ::close(trigger[1]);
  report(state, samples);
}

// The fixed counts leave enough samples for the tail: of 5000, 49 lie above p99, and of 3000, 29.
// Manual time makes the library use the intervals set in the loops.
BENCHMARK(BM_RequestRoundTrip)->UseManualTime()->Iterations(5000);
BENCHMARK(BM_RequestRoundTripPlainEcho)->UseManualTime()->Iterations(5000);
BENCHMARK(BM_SnapshotPushToTenClients)->UseManualTime()->Iterations(3000);
BENCHMARK(BM_SnapshotPushToTenClientsPlainEcho)->UseManualTime()->Iterations(3000);

}  // namespace
}  // namespace halvern::host_control

namespace halvern::host_control {
namespace {

// The part of a push that is neither socket nor scheduling: one encoding.
void BM_SnapshotEncode(benchmark::State& state) {
  // Built once outside the loop, so only the encoding is timed.
  const HostSnapshot snapshot = typicalSnapshot();
  for (auto _ : state) benchmark::DoNotOptimize(FrameCodec::encode(AgentFrame{AgentFrame::Snapshot{snapshot}}));
}
BENCHMARK(BM_SnapshotEncode);

}  // namespace
}  // namespace halvern::host_control
