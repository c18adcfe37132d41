/*
 * Checks how ServerLink fetches, pins and replaces the server's ticket keys, and when it offers a
 * verifier for tickets. The key step runs as part of connecting, or alone through keyStep. A first
 * list is pinned, a later change needs a signature chain from a pinned key, and a refused list or
 * failed fetch leaves the pinned keys in use. Callbacks record keyring changes, trust problems,
 * the unverified flag and revocations, so a test can tell a new event from a repeat. The last
 * tests cover which server addresses count as local and may go uncertified.
 */
#include "HalvernHost/server/ServerLink.hpp"

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <gtest/gtest.h>

#include "HalvernHost/server/tests/ServerLinkDoubleTest.hpp"

namespace halvern::halvern_host::server {
namespace {

using testing::State;

// The ticket-key step that runs before every connection, against the
// double's published list (certified by the test build's root).
class ServerLinkTicketsTest : public testing::ServerLinkDoubleTest {
 protected:
  // The base set-up goes first, since the callbacks are registered on its link. They have to be in
  // place before the first key step, or its events would be missed.
  void SetUp() override {
    ServerLinkDoubleTest::SetUp();
    link->setOnKeyringChange([this](const TicketKeyring& k) { keyringChanges.push_back(k); });
    link->setOnTrustProblem([this] { ++trustProblems; });
    link->setOnServerUnverified([this](bool u) { unverified.push_back(u); });
    link->setOnTicketKeysRevoked([this](const std::set<std::string>& kids) { revocations.push_back(kids); });
  }
  // Counts by request path, because a fetch that changes nothing leaves no callback to count.
  size_t keyFetches() {
    const auto all = server.requests();
    return static_cast<size_t>(std::count_if(all.begin(), all.end(), [](const base::Json& r) {
      return r.value("path", "") == "/v0/keys/ticket";
    }));
  }
  // Runs one key step to its end.
  std::expected<void, std::string> keyStep() {
    // Empty until the coroutine ends, which lets the wait tell an unfinished step from a failed
    // one.
    std::optional<std::expected<void, std::string>> outcome;
    // Spawning only hands the coroutine to the context; it makes progress while pumpUntil below
    // runs that context, and fills in outcome by reference.
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
          outcome = co_await link->refreshTicketKeys(registration.macID, nowMicros());
        },
        boost::asio::detached);
    EXPECT_TRUE(pumpUntil([&] { return outcome.has_value(); }));
    // If the wait ran out, the caller gets an error instead of an exception from an empty
    // optional.
    return outcome.value_or(std::unexpected(std::string("no outcome")));
  }
  // Wall-clock time in microseconds since the epoch.
  static int64_t nowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  std::vector<TicketKeyring> keyringChanges;
  int trustProblems = 0;
  // One entry per report: false for a certified key, true when no key is certified.
  std::vector<bool> unverified;
  std::vector<std::set<std::string>> revocations;
};

TEST_F(ServerLinkTicketsTest, FirstConnectPinsTheKeyAndLaterOnesChangeNothing) {
  EXPECT_FALSE(link->ticketVerifier());
  link->run(registration);
  ASSERT_TRUE(pumpUntil([&] { return count(State::connected) == 1; }));
  EXPECT_TRUE(logged("ticket key pinned on first use"));
  ASSERT_EQ(keyringChanges.size(), 1u);
  EXPECT_EQ(link->pinnedKeyring(), keyringChanges.front());
  EXPECT_EQ(unverified, std::vector<bool>{false});  // certified by the test root
  const auto verifier = link->ticketVerifier();
  ASSERT_TRUE(verifier);
  EXPECT_EQ(verifier->macID, registration.macID);
  // Asks the double for its current key id, so the test does not depend on a fixed one.
  const std::string kid = server.call({{"op", "keys"}}).value("kid", "");
  EXPECT_EQ(keyringChanges.front().newestKid(), kid);

  // The same list again: no line, no keyring callback.
  server.call({{"op", "drop"}});
  ASSERT_TRUE(pumpUntil([&] { return count(State::connected) == 2; }));
  EXPECT_EQ(keyringChanges.size(), 1u);
  const auto lines = sink->messages("server");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "ticket key pinned on first use"), 1);
  // Two connections make two fetches: the list is read again even with a key pinned, which is how
  // a rotation is noticed.
  EXPECT_EQ(keyFetches(), 2u);
}

TEST_F(ServerLinkTicketsTest, ASignedRotationIsFollowedAnUnsignedChangeRefused) {
  // Pins the first key, which is the first of the two keyring changes counted below.
  ASSERT_TRUE(keyStep());
  server.call({{"op", "rotate"}});
  ASSERT_TRUE(keyStep());
  EXPECT_TRUE(logged("ticket key rotation followed"));
  ASSERT_EQ(keyringChanges.size(), 2u);
  EXPECT_EQ(keyringChanges.back().newestKid(), server.call({{"op", "keys"}}).value("kid", ""));
  EXPECT_EQ(trustProblems, 0);

  // The new key has no signature chain from the pinned one, unlike the rotated key before it.
  server.call({{"op", "replace"}});
  // The refused list still leaves the pinned keys, so a verifier remains.
  ASSERT_TRUE(keyStep());
  EXPECT_TRUE(logged("ticket key change refused: no valid signature chain from a pinned key"));
  EXPECT_EQ(trustProblems, 1);
  EXPECT_EQ(keyringChanges.size(), 2u);
  // The server now publishes another key while the link stays with the rotated one.
  EXPECT_NE(link->pinnedKeyring()->newestKid(), server.call({{"op", "keys"}}).value("kid", ""));
}

TEST_F(ServerLinkTicketsTest, WithPinnedKeysRequiredNoListIsPinnedAndTheAttemptEnds) {
  // Rules out pinning on first use. The link holds no keyring yet, so the fetched list is turned
  // away and the attempt ends before the upgrade.
  link->setRequiresPinnedKeys(true);
  link->run(registration);
  ASSERT_TRUE(pumpUntil([&] { return count(State::disconnected) == 1; }));
  EXPECT_TRUE(logged("no usable pinned ticket key: tickets are refused"));
  EXPECT_TRUE(logged("server link disconnected: ticket key: malformed"));
  EXPECT_EQ(trustProblems, 1);
  EXPECT_EQ(connectRequests(), 0u);
  EXPECT_FALSE(link->ticketVerifier());
  // No root-certified key either: the runtime is told.
  EXPECT_EQ(unverified, std::vector<bool>{true});
}

TEST_F(ServerLinkTicketsTest, AFailedFetchKeepsThePinnedKeysWorking) {
  ASSERT_TRUE(keyStep());
  server.force("/v0/keys/ticket", 503);
  // The fetch fails but the step succeeds, because the pinned keys still give a verifier.
  EXPECT_TRUE(keyStep());
  EXPECT_TRUE(link->ticketVerifier());
  // Without a pinned keyring the fetch's failure ends the step.
  link->setKeyring(std::nullopt);
  EXPECT_FALSE(link->ticketVerifier());
  server.force("/v0/keys/ticket", 503);
  const auto outcome = keyStep();
  ASSERT_FALSE(outcome);
  // Only the status is looked for, leaving the wording of the error free.
  EXPECT_NE(outcome.error().find("503"), std::string::npos) << outcome.error();
}

TEST_F(ServerLinkTicketsTest, AnUncertifiedKeyIsReported) {
  server.call({{"op", "tamper"}});
  ASSERT_TRUE(keyStep());  // pinned, so a verifier exists, but it refuses new sessions
  EXPECT_TRUE(logged("ticket key not certified by a built-in root: new sessions are refused"));
  EXPECT_EQ(unverified, std::vector<bool>{true});
  ASSERT_TRUE(link->ticketVerifier());
  // The roots stay in the verifier, so the uncertified key is not let through for lack of a root
  // to check it against.
  EXPECT_FALSE(link->ticketVerifier()->roots.isEmpty());
}

TEST_F(ServerLinkTicketsTest, ARootSignedRevocationIsReportedOnce) {
  // The double's answer supplies the id that the report is compared with.
  const std::string kid = server.call({{"op", "revoke"}, {"kid", "00112233445566ff"}}).value("kid", "");
  ASSERT_TRUE(keyStep());
  EXPECT_TRUE(logged("a ticket key was revoked by a built-in root"));
  ASSERT_EQ(revocations.size(), 1u);
  EXPECT_EQ(revocations.front(), std::set<std::string>{kid});
  // The second fetch brings the same revocation, which is already known and so not reported again.
  ASSERT_TRUE(keyStep());
  EXPECT_EQ(revocations.size(), 1u);
  // Ids kept from an earlier run reach the verifier.
  link->restoreRevokedTicketKeys({"aaaaaaaaaaaaaaaa"});
  // Restored ids are added to those learnt from the list; neither set replaces the other.
  EXPECT_EQ(link->ticketVerifier()->certified.revoked, (std::set<std::string>{kid, "aaaaaaaaaaaaaaaa"}));
}

TEST_F(ServerLinkTicketsTest, AMissingKeyRefetchesAtMostOnceAMinute) {
  link->ticketKeyMissing(0);  // no registration: nothing
  link->run(registration);
  ASSERT_TRUE(pumpUntil([&] { return count(State::connected) == 1; }));
  ASSERT_EQ(keyFetches(), 1u);
  // Times are passed in by the caller, so the test can step over a minute without waiting for it.
  const int64_t t0 = 1'000'000'000'000'000;
  // The fetch made while connecting does not hold this one back.
  link->ticketKeyMissing(t0);
  // Only 30 s after the previous call, so it is ignored.
  link->ticketKeyMissing(t0 + 30'000'000);
  ASSERT_TRUE(pumpUntil([&] { return keyFetches() == 2; }));
  // 61 s after t0, so the minute has passed and a third fetch is made.
  link->ticketKeyMissing(t0 + 61'000'000);
  ASSERT_TRUE(pumpUntil([&] { return keyFetches() == 3; }));
  EXPECT_FALSE(pumpUntil([&] { return keyFetches() > 3; }, std::chrono::milliseconds(300)));
}

TEST_F(ServerLinkTicketsTest, APolicySetBeforeAnyKeyringReachesTheVerifierBuiltLater) {
  // There is no verifier to apply this to yet, so the link has to keep the policy until a key step
  // gives it one.
  link->setTicketPolicy(OwnerAccount::required("acct-owner"), nullptr);
  EXPECT_FALSE(link->ticketVerifier());
  ASSERT_TRUE(keyStep());
  ASSERT_TRUE(link->ticketVerifier());
  EXPECT_EQ(link->ticketVerifier()->owner, OwnerAccount::required("acct-owner"));
  // With a verifier in place the new owner shows at once, without another key step.
  link->setTicketPolicy(OwnerAccount::unknown(), nullptr);
  EXPECT_EQ(link->ticketVerifier()->owner, OwnerAccount::unknown());
}

TEST(ServerLinkLocalServerTest, LocalServersAreRecognised) {
  struct Case {
    const char* url;
    bool local;
  };
  const Case cases[] = {
      {"https://LOCALHOST.:8443", true},   {"https://[::1]:8443", true},
      {"https://127.0.0.2", true},         {"https://api.localhost", true},
      {"https://10.0.0.5", false},         {"https://localhost.example.com", false},
      {"https://accounts.example", false}, {"https://127.0.0.1.example", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(ServerLink::isLocalServer(c.url), c.local);
  }
}

// Both links share one configuration, so the address alone decides. The context is not run: the
// answer comes without contacting either server.
TEST(ServerLinkLocalServerTest, OnlyALocalServerMayGoUncertified) {
  boost::asio::io_context io;
  auto sink = std::make_shared<base::CapturingLogSink>();
  ServerLink::Config config;
  config.logSink = sink;
  auto remote = std::move(*ServerLink::create(io.get_executor(), "https://accounts.example", true, config));
  // The refusal is both returned to the caller and logged.
  EXPECT_FALSE(remote->trustUncertifiedLocalServer());
  const auto lines = sink->messages("server");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "uncertified ticket keys refused: the server is not on this Mac"),
            lines.end());
  auto local = std::move(*ServerLink::create(io.get_executor(), "https://127.0.0.1:9", true, config));
  EXPECT_TRUE(local->trustUncertifiedLocalServer());
}

}  // namespace
}  // namespace halvern::halvern_host::server
