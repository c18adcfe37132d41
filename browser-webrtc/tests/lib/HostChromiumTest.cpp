// The host library through the endpoint wrapper against headless Chromium
// (playwright-core), on loopback inside a network namespace of each test's
// own; relayed through a coturn that the test starts there. The handler
// echoes every message back on its session and channel.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "browser-webrtc/BrowserEndpoint.hpp"
#include "browser-webrtc/tests/HostHarness.hpp"
#include "browser-webrtc/tests/LoopbackPeers.hpp"
#include "test-support/PrivateNetwork.hpp"

namespace halvern::browser_webrtc {
namespace {

using namespace std::chrono_literals;
using Event = BrowserEndpoint::Event;
using Failure = BrowserTransport::Failure;
using stack::harness::ChildProcess;

const std::string kBrowserDir = std::string(HALVERN_SOURCE_DIR) + "/browser-webrtc/tests/stack/browser";

// Events seen by the handler, and the echo it does.
struct Seen {
  // Held for each write the handler makes and for each count(), because the handler runs on the
  // host's own thread while the test thread polls.
  std::mutex mutex;
  std::vector<Event> events;
  // Session id to the names of the threads that delivered its events. Being a set, it grows a
  // second element as soon as another thread delivers one.
  std::map<uint64_t, std::set<std::string>> threads;
  int echoFailures = 0;

  size_t count(Event::Kind kind, uint64_t session) {
    std::lock_guard lock(mutex);
    return std::count_if(events.begin(), events.end(), [&](const Event& e) { return e.kind == kind && e.session == session; });
  }
};

// The handler needs the endpoint to echo, yet the endpoint exists only once make() returns. So the
// handler captures a shared box holding an empty weak_ptr, filled in afterwards. The pointer is
// weak so that the handler does not keep the endpoint alive: a strong one would defeat the tests
// that drop the last owner and expect the host's threads to be gone.
std::shared_ptr<BrowserEndpoint> makeEndpoint(const std::shared_ptr<Seen>& seen, BrowserEndpoint::Options options) {
  auto weak = std::make_shared<std::weak_ptr<BrowserEndpoint>>();
  auto made = BrowserEndpoint::make(std::move(options), [seen, weak](const Event& e) {
    {
      // The lock covers the recording alone and is released before the echo. The failure branch
      // below takes the same non-recursive mutex again, so holding it across send() would deadlock
      // there.
      std::lock_guard lock(seen->mutex);
      seen->events.push_back(e);
      seen->threads[e.session].insert(testing::EventRecorder::threadName());
    }
    if (e.kind != Event::Kind::message) return;
    // Null until the box is filled, and again once the last owner has let go; a message arriving
    // then is recorded but not echoed.
    if (const auto endpoint = weak->lock()) {
      const auto sent = endpoint->send(e.bytes, e.session, e.channel);
      // Anything but queued counts as a failure, even when send() itself returned a value.
      if (!sent || sent->kind != BrowserTransport::SendResult::Kind::queued) {
        std::lock_guard lock(seen->mutex);
        ++seen->echoFailures;
      }
    }
  });
  EXPECT_TRUE(made);
  // ASSERT macros need a void function, so failure is handed on as null and each caller asserts on
  // the pointer.
  if (!made) return nullptr;
  *weak = *made;
  return *made;
}

// Changes one hex digit so that the text still parses but names another certificate: 6B:8B becomes
// 0B:8B, and a leading 0 becomes 1. The 22 is the length of the searched prefix, which must be
// present in the text.
std::string flipFirstFingerprintDigit(std::string sdp) {
  const auto at = sdp.find("a=fingerprint:sha-256 ") + 22;
  sdp[at] = sdp[at] == '0' ? '1' : '0';
  return sdp;
}

// One run of host_peer.js against an endpoint.
class ChromiumRun {
 public:
  ChromiumRun(const nlohmann::json& config, std::shared_ptr<BrowserEndpoint> endpoint)
      : child_(test_support::startNodeScript(kBrowserDir + "/host_peer.js", {config.dump()})), endpoint_(std::move(endpoint)) {}

  // Feeds the script's output lines to onLine() until a "done" line sets done_ or the limit
  // passes.
  bool run(std::chrono::milliseconds limit) {
    return testing::pumpChild(child_, [this](const nlohmann::json& j) { onLine(j); }, [this] { return done_; }, limit);
  }

  void onLine(const nlohmann::json& j) {
    const std::string event = j.value("event", "");
    const int page = j.value("page", -1);
    if (event == "offer") {
      const auto sdp = j.at("sdp").get<std::string>();
      offers[page] = sdp;
      const auto accepted = endpoint_->accept(sdp);
      EXPECT_TRUE(accepted);
      if (accepted) sessions[page] = accepted->first;
      // The script gets a reply line even when the offer was refused; the sdp in it is then empty.
      reply(accepted ? accepted->second : std::string());
      // Runs after the session is stored, since addCandidate() looks it up with at(), which throws
      // for an unknown page. Candidates are added in the order they arrived.
      for (const auto& c : early_[page]) addCandidate(c, page);
      early_.erase(page);
    } else if (event == "candidate") {
      // A page may gather while an earlier page's offer is being answered.
      if (!sessions.contains(page)) {
        early_[page].push_back(j.at("candidate").get<std::string>());
      } else {
        addCandidate(j.at("candidate").get<std::string>(), page);
      }
    } else if (event == "restart") {
      const auto sdp = j.at("sdp").get<std::string>();
      const uint64_t session = sessions.at(page);
      // Refused: another fingerprint, or roles swapped (first offer actpass).
      restartRefusals.push_back(endpoint_->restartIce(flipFirstFingerprintDigit(sdp), session));
      std::string passive = sdp;
      const auto at = passive.find("a=setup:actpass");
      if (at != std::string::npos) passive.replace(at, 15, "a=setup:passive");
      restartRefusals.push_back(endpoint_->restartIce(passive, session));
      const auto answer = endpoint_->restartIce(sdp, session);
      // One failed restart keeps this false for the rest of the run. It is also true when no
      // restart happened, so a test that needs one must check for it separately.
      restartOk = restartOk && answer.has_value();
      reply(answer ? *answer : std::string());
    } else if (event == "result") {
      results[page] = j;
    } else if (event == "done") {
      done_ = true;
      ok = j.value("ok", false);
    }
  }

  // Makes the browser vanish without a word: no close, no alert.
  void killBrowser() {
    // The browser runs in processes below the node script, so the signal goes to the script's
    // descendants. SIGKILL cannot be caught, which leaves them no chance to say goodbye.
    for (const pid_t pid : testing::descendants(child_.pid())) ::kill(pid, SIGKILL);
  }
  void finish() { child_.writeLine("end"); }
  // The run shares ownership of the endpoint, so resetting the test's own pointer alone would not
  // free the host.
  void dropEndpoint() { endpoint_.reset(); }

  std::map<int, std::string> offers;
  std::map<int, uint64_t> sessions;
  std::map<int, nlohmann::json> results;
  // Two entries for each restart, in order: the changed fingerprint, then the swapped role.
  std::vector<std::expected<std::string, Failure>> restartRefusals;
  bool restartOk = true;
  int candidates = 0;
  int candidateFailures = 0;
  bool ok = false;

 private:
  void addCandidate(const std::string& candidate, int page) {
    ++candidates;
    if (!endpoint_->addRemoteCandidate(candidate, sessions.at(page))) ++candidateFailures;
  }
  void reply(const std::string& sdp) {
    nlohmann::json j;
    j["sdp"] = sdp;
    child_.writeLine(j.dump());
  }
  ChildProcess child_;
  std::shared_ptr<BrowserEndpoint> endpoint_;
  bool done_ = false;
  // Candidates by page that came before that page had a session.
  std::map<int, std::vector<std::string>> early_;
};

class HostChromiumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto error = test_support::prepareChromiumNetwork();
    ASSERT_FALSE(error) << *error;
  }
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
};

TEST_F(HostChromiumTest, EchoesTricklesRestartsAndEndsAVanishedBrowser) {
  const auto certificate = BrowserEndpoint::Certificate::generate();
  ASSERT_TRUE(certificate);
  auto endpoint = makeEndpoint(seen, {0, {}, true, false, *certificate});
  ASSERT_TRUE(endpoint);
  // Lingering is asked for because the test still queries the live session after run() returns,
  // and then kills the browser.
  ChromiumRun run({{"pages", 1}, {"linger", true}}, endpoint);
  ASSERT_TRUE(run.run(90s));
  const auto& r = run.results[0];
  ASSERT_EQ(r.value("result", ""), "ok") << r.dump();
  const uint64_t session = run.sessions.at(0);
  for (const char* label : {"v", "c", "a"}) EXPECT_TRUE(r["echoOk"].value(label, false)) << label;
  EXPECT_TRUE(r.value("afterRestart", false));
  EXPECT_TRUE(run.restartOk);
  // Two refusals mean exactly one restart took place.
  ASSERT_EQ(run.restartRefusals.size(), 2u);
  for (const auto& refused : run.restartRefusals) EXPECT_EQ(refused, std::unexpected(Failure{Failure::Kind::badOffer, -2}));
  // Candidates came one by one, after the offer.
  EXPECT_GE(run.candidates, 1);
  EXPECT_EQ(run.candidateFailures, 0);
  EXPECT_EQ(seen->count(Event::Kind::connected, session), 1u);
  EXPECT_EQ(seen->count(Event::Kind::channelOpen, session), 3u);
  EXPECT_GE(seen->count(Event::Kind::peerAlive, session), 1u);
  EXPECT_EQ(seen->echoFailures, 0);
  EXPECT_EQ(seen->threads[session], std::set<std::string>{"halvern-webrtc"});
  // Both fingerprints as the other side sees them.
  EXPECT_EQ(r.value("remoteFingerprint", ""), certificate->fingerprint());
  EXPECT_EQ(endpoint->remoteFingerprint(session), "sha-256 " + testing::sdpFingerprint(run.offers[0]));
  const auto addresses = endpoint->remoteAddresses(session);
  ASSERT_FALSE(addresses.empty());
  EXPECT_TRUE(addresses[0].starts_with("127.0.0.1:")) << addresses[0];
  EXPECT_TRUE(endpoint->roundTrip(session).has_value());

  // The browser goes away: consent runs out and the session is removed.
  run.killBrowser();
  const auto gone = std::chrono::steady_clock::now();
  // Ends at the closed event or after 45 seconds. The exact count below then fails on a timeout
  // with 0 and on a repeated event with 2.
  while (seen->count(Event::Kind::closed, session) == 0 && std::chrono::steady_clock::now() - gone < 45s) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(seen->count(Event::Kind::closed, session), 1u);
  EXPECT_EQ(endpoint->send(std::vector<uint8_t>{1}, session, BrowserTransport::Channel::video),
            std::unexpected(Failure{Failure::Kind::noSuchSession, -3}));
}

TEST_F(HostChromiumTest, TheStoredCertificateKeepsItsFingerprintAcrossRestarts) {
  const auto made = BrowserEndpoint::Certificate::generate();
  ASSERT_TRUE(made);
  std::string stored = made->encode();
  std::vector<std::string> seenByBrowser;
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    // Each start of the agent reads the certificate from its stored form.
    const auto certificate = BrowserEndpoint::Certificate::decode(stored);
    ASSERT_TRUE(certificate);
    // Endpoint and run live inside the loop body, so the first host is gone before the second one
    // starts.
    auto endpoint = makeEndpoint(seen, {0, {}, true, false, *certificate});
    ASSERT_TRUE(endpoint);
    ChromiumRun run({{"pages", 1}, {"restart", false}}, endpoint);
    ASSERT_TRUE(run.run(90s));
    ASSERT_EQ(run.results[0].value("result", ""), "ok") << run.results[0].dump();
    seenByBrowser.push_back(run.results[0].value("remoteFingerprint", ""));
    // The second start reads a text that has been through decode and encode once more, so a loss
    // in either direction would show as a changed fingerprint.
    stored = certificate->encode();
  }
  EXPECT_EQ(seenByBrowser[0], made->fingerprint());
  EXPECT_EQ(seenByBrowser[1], made->fingerprint());
}

TEST_F(HostChromiumTest, ThreePagesOnOneHostEachGetTheirOwnDatagrams) {
  auto endpoint = makeEndpoint(seen, {0, {}, true, false, std::nullopt});
  ASSERT_TRUE(endpoint);
  ChromiumRun run({{"pages", 3}, {"restart", false}, {"linger", true}}, endpoint);
  ASSERT_TRUE(run.run(120s));
  std::set<uint64_t> sessions;
  for (int page = 0; page < 3; ++page) {
    SCOPED_TRACE(page);
    const auto& r = run.results[page];
    ASSERT_EQ(r.value("result", ""), "ok") << r.dump();
    // Each page's payloads are its own: an echo on another session fails.
    for (const char* label : {"v", "c", "a"}) EXPECT_TRUE(r["echoOk"].value(label, false)) << label;
    sessions.insert(run.sessions.at(page));
  }
  // Ids count up from one in the order offers are accepted. Comparing sets leaves open which page
  // came first.
  EXPECT_EQ(sessions, (std::set<uint64_t>{1, 2, 3}));
  EXPECT_EQ(seen->echoFailures, 0);
  // Freed with three sessions open: it returns, and no thread of it stays.
  run.dropEndpoint();
  endpoint.reset();
  EXPECT_EQ(testing::threadsNamed("halvern-webrtc"), 0u);
  EXPECT_EQ(testing::threadsNamed("hvw-spare"), 0u);
  run.finish();
}

TEST_F(HostChromiumTest, RelayedCandidatesOnlyThroughCoturn) {
  test_support::CoturnServer coturn;
  ASSERT_TRUE(coturn.ready());
  // The fourth option is false in the other tests; with it set, the host may use relayed
  // candidates only.
  auto endpoint = makeEndpoint(seen, {0, {}, true, true, std::nullopt});
  ASSERT_TRUE(endpoint);
  endpoint->setIceServers({}, {{base::formatSocketAddress(testing::loopback(coturn.port())), "u", "p"}});
  // The relay address is obtained in the background, so wait up to 250 times 20 ms, or 5 seconds.
  // It must be there before the offer is accepted, because an answer made earlier would carry no
  // candidate.
  for (int i = 0; i < 250 && endpoint->relayedAddresses().empty(); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(endpoint->relayedAddresses().size(), 1u);
  const nlohmann::json relay = {{"url", "turn:" + base::formatSocketAddress(testing::loopback(coturn.port())) + "?transport=udp"},
                                {"username", "u"},
                                {"credential", "p"}};
  ChromiumRun run({{"pages", 1}, {"restart", false}, {"relay", relay}}, endpoint);
  ASSERT_TRUE(run.run(90s));
  const auto& r = run.results[0];
  ASSERT_EQ(r.value("result", ""), "ok") << r.dump();
  for (const char* label : {"v", "c", "a"}) EXPECT_TRUE(r["echoOk"].value(label, false)) << label;
  // Checked on both sides, since a direct path on loopback would pass the echo checks just as
  // well.
  EXPECT_EQ(r.value("localType", ""), "relay");
  EXPECT_EQ(r.value("remoteType", ""), "relay");
}

}  // namespace
}  // namespace halvern::browser_webrtc
