// Goodput and CPU cost of channel "v" (unordered, no retransmissions,
// 1100-byte messages) from our stack to headless Chromium, and from
// Chromium to Chromium in one page for comparison. Loopback only, inside a
// network namespace that the benchmark process makes for itself.
//
// The host library through its C interface is measured the same way, and
// for the time from a page's offer to "connected" against the same time
// between two Chromium peers in one page.
//
// Counters: goodput in Mbit/s as the receiving page counted it; CPU in
// milliseconds per megabit delivered, for our process (the sending stack)
// and for Chromium's whole process tree (receiver only when our stack
// sends; sender and receiver together in the Chromium pair).
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <algorithm>
#include <atomic>
#include <thread>

#include "browser-webrtc/src/lib/halvern_webrtc.h"
#include "browser-webrtc/tests/stack/PeerHarness.hpp"
#include "test-support/PrivateNetwork.hpp"

namespace {

using namespace halvern::browser_webrtc;
using namespace halvern::browser_webrtc::stack;
using harness::ChildProcess;
using harness::PeerDriver;

constexpr int kSeconds = 5;
// The build passes sources by absolute path: bench/browser-webrtc/<this file>.
const std::string kBrowserDir =
    (std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "browser-webrtc/tests/stack/browser")
        .string();

// npm first (it needs the network), then our own namespace, once.
bool prepare(benchmark::State& state) {
  static const std::string error = halvern::test_support::prepareChromiumNetwork().value_or("");
  if (!error.empty()) state.SkipWithError(error.c_str());
  return error.empty();
}

double ownCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// User and system time of `root` and all its descendants (live ones).
double treeCpuSeconds(pid_t root) {
  std::map<pid_t, std::pair<pid_t, double>> procs;  // pid -> (parent, cpu)
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  DIR* dir = opendir("/proc");
  if (!dir) return 0;
  while (dirent* e = readdir(dir)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    std::vector<std::string> f;
    while (fields >> field) f.push_back(field);
    if (f.size() < 13) continue;
    // After "(comm)": state, ppid, …, utime and stime are the 12th and 13th.
    procs[pid] = {static_cast<pid_t>(std::atoi(f[1].c_str())), (std::atof(f[11].c_str()) + std::atof(f[12].c_str())) / tick};
  }
  closedir(dir);
  double total = 0;
  for (const auto& [pid, entry] : procs) {
    for (pid_t p = pid; p > 1;) {
      if (p == root) {
        total += entry.second;
        break;
      }
      const auto it = procs.find(p);
      if (it == procs.end()) break;
      p = it->second.first;
    }
  }
  return total;
}

// Reads the child's lines until `want` (an "event" value); its JSON.
std::optional<nlohmann::json> awaitEvent(ChildProcess& child, PeerDriver* driver, const std::string& want,
                                         const std::function<void(const nlohmann::json&)>& onOther = {}) {
  std::optional<nlohmann::json> found;
  auto onLine = [&](const std::string& line) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded()) return;
    if (j.value("event", "") == want) {
      found = j;
    } else if (onOther) {
      onOther(j);
    }
  };
  const uint64_t end = halvern::base::uptimeMicros() + 60'000'000;
  while (!found && halvern::base::uptimeMicros() < end) {
    if (driver) {
      driver->pumpOnce([](PeerConnection::Event&) {}, &child, onLine, 20);
    } else {
      pollfd fd{child.stdoutFd(), POLLIN, 0};
      ::poll(&fd, 1, 100);
      std::vector<std::string> lines;
      if (!child.readAvailable(lines)) break;
      for (const auto& l : lines) onLine(l);
    }
  }
  return found;
}

// Goodput from the page's result line; the megabits it counted.
std::optional<double> recordGoodput(benchmark::State& state, const std::optional<nlohmann::json>& result) {
  if (!result || !result->contains("bytes")) {
    state.SkipWithError("no result");
    return std::nullopt;
  }
  const double megabits = result->at("bytes").get<double>() * 8 / 1e6;
  const double seconds = result->at("seconds").get<double>();
  state.SetIterationTime(seconds);
  state.counters["goodput_Mbps"] = megabits / seconds;
  return megabits;
}

void BM_StackToChromium(benchmark::State& state) {
  if (!prepare(state)) return;
  for (auto _ : state) {
    ChildProcess child = halvern::test_support::startNodeScript(kBrowserDir + "/chromium_bench.js", {"stack", std::to_string(kSeconds)});
    PeerDriver driver;
    std::optional<uint16_t> v;
    const auto onEvent = [&v](PeerConnection::Event& e) {
      if (e.kind == PeerConnection::Event::Kind::channelOpen && e.label == "v") v = e.channel;
    };
    const auto offer = awaitEvent(child, &driver, "offer");
    if (!offer) return state.SkipWithError("no offer");
    const auto answer = driver.answer(offer->at("sdp").get<std::string>());
    if (!answer) return state.SkipWithError(answer.error().message.c_str());
    nlohmann::json reply;
    reply["sdp"] = *answer;
    child.writeLine(reply.dump());
    const uint64_t openBy = halvern::base::uptimeMicros() + 30'000'000;
    while (!v && halvern::base::uptimeMicros() < openBy) driver.pumpOnce(onEvent, &child, [](const std::string&) {}, 20);
    if (!v) return state.SkipWithError("channel v did not open");

    const std::vector<uint8_t> message(1100, 0x5a);
    const double own0 = ownCpuSeconds();
    const double chrome0 = treeCpuSeconds(child.pid());
    const uint64_t start = halvern::base::uptimeMicros();
    uint64_t sent = 0;
    while (halvern::base::uptimeMicros() - start < uint64_t{kSeconds} * 1'000'000) {
      for (;;) {
        const auto w = driver.peer().write(*v, message);
        if (!w || !*w) break;
        ++sent;
      }
      driver.pumpOnce(onEvent, &child, [](const std::string&) {}, 1);
    }
    const double ownCpu = ownCpuSeconds() - own0;
    const double chromeCpu = treeCpuSeconds(child.pid()) - chrome0;
    child.writeLine("stop");
    const auto megabits = recordGoodput(state, awaitEvent(child, &driver, "result"));
    if (!megabits) return;
    state.counters["stack_cpu_ms_per_Mbit"] = ownCpu * 1000 / *megabits;
    state.counters["chromium_rx_cpu_ms_per_Mbit"] = chromeCpu * 1000 / *megabits;
    state.counters["delivered_pct"] = 100.0 * *megabits * 1e6 / 8 / (static_cast<double>(sent) * 1100);
  }
}
BENCHMARK(BM_StackToChromium)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_ChromiumToChromium(benchmark::State& state) {
  if (!prepare(state)) return;
  for (auto _ : state) {
    ChildProcess child = halvern::test_support::startNodeScript(kBrowserDir + "/chromium_bench.js", {"pair", std::to_string(kSeconds)});
    if (!awaitEvent(child, nullptr, "open")) return state.SkipWithError("the pair did not connect");
    const double chrome0 = treeCpuSeconds(child.pid());
    double chromeCpu = 0;
    // The tree's CPU is read when the result line comes, before it exits.
    const auto result = awaitEvent(child, nullptr, "result");
    chromeCpu = treeCpuSeconds(child.pid()) - chrome0;
    const auto megabits = recordGoodput(state, result);
    if (!megabits) return;
    state.counters["chromium_pair_cpu_ms_per_Mbit"] = chromeCpu * 1000 / *megabits;
  }
}
BENCHMARK(BM_ChromiumToChromium)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Channel "v" opened: the host's callback sets it.
struct OpenFlag {
  std::atomic<uint64_t> session{0};
  static void callback(void* user, int32_t type, uint64_t session, uint32_t channel, const uint8_t*, size_t) {
    if (type == HVW_EVENT_CHANNEL_OPEN && channel == 0) static_cast<OpenFlag*>(user)->session.store(session);
  }
};

// Answers the page's offer through the host; candidate lines are added to
// the session as they come. The session id.
uint64_t answerThroughHost(ChildProcess& child, hvw_host* host, const nlohmann::json& offer, uint64_t& session) {
  char* answer = nullptr;
  if (hvw_accept_offer(host, offer.at("sdp").get<std::string>().c_str(), &session, &answer) != 0) return 0;
  nlohmann::json reply;
  reply["sdp"] = answer;
  hvw_string_free(answer);
  child.writeLine(reply.dump());
  return session;
}

void BM_HostToChromium(benchmark::State& state) {
  if (!prepare(state)) return;
  for (auto _ : state) {
    OpenFlag open;
    hvw_host* host = hvw_host_start(0, HVW_FLAG_INCLUDE_LOOPBACK, nullptr, &OpenFlag::callback, &open);
    if (!host) return state.SkipWithError("host did not start");
    ChildProcess child({"node", kBrowserDir + "/chromium_bench.js", "stack", std::to_string(kSeconds)});
    const auto offer = awaitEvent(child, nullptr, "offer");
    uint64_t session = 0;
    if (!offer || !answerThroughHost(child, host, *offer, session)) {
      hvw_host_free(host);
      return state.SkipWithError("no offer answered");
    }
    const uint64_t openBy = halvern::base::uptimeMicros() + 30'000'000;
    while (open.session.load() != session && halvern::base::uptimeMicros() < openBy) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (open.session.load() != session) {
      hvw_host_free(host);
      return state.SkipWithError("channel v did not open");
    }
    const std::vector<uint8_t> message(1100, 0x5a);
    const double own0 = ownCpuSeconds();
    const uint64_t start = halvern::base::uptimeMicros();
    uint64_t sent = 0;
    while (halvern::base::uptimeMicros() - start < uint64_t{kSeconds} * 1'000'000) {
      const int64_t r = hvw_send(host, session, 0, message.data(), message.size());
      if (r >= 0) {
        ++sent;
      } else if (r == -5) {
        // The 1 MiB buffer is full: wait as the stack run above waits on its socket.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      } else {
        break;
      }
    }
    // Our process: the caller's sending thread and the host's I/O thread.
    const double ownCpu = ownCpuSeconds() - own0;
    child.writeLine("stop");
    const auto result = awaitEvent(child, nullptr, "result");
    hvw_host_free(host);
    const auto megabits = recordGoodput(state, result);
    if (!megabits) return;
    state.counters["host_cpu_ms_per_Mbit"] = ownCpu * 1000 / *megabits;
    state.counters["delivered_pct"] = 100.0 * *megabits * 1e6 / 8 / (static_cast<double>(sent) * 1100);
  }
}
BENCHMARK(BM_HostToChromium)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

constexpr int kConnectRounds = 15;

void recordConnectTimes(benchmark::State& state, const std::optional<nlohmann::json>& result) {
  if (!result || !result->contains("ms") || result->at("ms").empty()) return state.SkipWithError("no times");
  auto ms = result->at("ms").get<std::vector<double>>();
  std::sort(ms.begin(), ms.end());
  state.counters["offer_to_connected_median_ms"] = ms[ms.size() / 2];
  state.counters["offer_to_connected_min_ms"] = ms.front();
  state.counters["offer_to_connected_max_ms"] = ms.back();
  state.SetIterationTime(ms[ms.size() / 2] / 1000);
}

void BM_OfferToConnectedHost(benchmark::State& state) {
  if (!prepare(state)) return;
  for (auto _ : state) {
    hvw_host* host = hvw_host_start(0, HVW_FLAG_INCLUDE_LOOPBACK, nullptr, nullptr, nullptr);
    if (!host) return state.SkipWithError("host did not start");
    ChildProcess child({"node", kBrowserDir + "/chromium_bench.js", "connect", std::to_string(kConnectRounds)});
    uint64_t session = 0;
    const auto result = awaitEvent(child, nullptr, "result", [&](const nlohmann::json& j) {
      const std::string event = j.value("event", "");
      if (event == "offer") {
        (void)answerThroughHost(child, host, j, session);
      } else if (event == "candidate") {
        (void)hvw_add_remote_candidate(host, session, j.at("candidate").get<std::string>().c_str());
      }
    });
    hvw_host_free(host);
    recordConnectTimes(state, result);
  }
}
BENCHMARK(BM_OfferToConnectedHost)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_OfferToConnectedChromiumPair(benchmark::State& state) {
  if (!prepare(state)) return;
  for (auto _ : state) {
    ChildProcess child({"node", kBrowserDir + "/chromium_bench.js", "connect-pair", std::to_string(kConnectRounds)});
    const auto result = awaitEvent(child, nullptr, "result", [&](const nlohmann::json& j) {
      if (j.value("event", "") != "offer") return;
      nlohmann::json reply;
      reply["sdp"] = j.at("sdp");
      child.writeLine(reply.dump());
    });
    recordConnectTimes(state, result);
  }
}
BENCHMARK(BM_OfferToConnectedChromiumPair)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
