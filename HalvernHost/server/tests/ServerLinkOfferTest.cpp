/*
 * Follows a browser's offer through the server link: ticket check, browser-access switch,
 * hand-over to the browser host, and the answer or reject that goes back. The fixture connects to
 * the double first, because the connect fetches the key that tickets are checked against. One test
 * sends its offer through the double; the others call handleOffer directly and read the reply at
 * once. A fake browser host records the offers and candidates it gets, and the log lines give the
 * reason that the reply code hides.
 */
#include "HalvernHost/server/ServerLink.hpp"

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include "HalvernHost/server/tests/ServerLinkDoubleTest.hpp"

namespace halvern::halvern_host::server {
namespace {

using Ordered = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
using testing::State;

const std::string kFingerprint =
    "sha-256 AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89";
const std::string kGrant = "0123456789abcdef0123456789abcdef";
const std::string kName1 = "0a1b2c3d-0000-4000-8000-00000000000a.local";
const std::string kName2 = "0a1b2c3d-0000-4000-8000-00000000000b.local";

// The blank after the fingerprint is deliberate: it has to be trimmed before the value can equal
// the ticket's. Both candidates carry .local names, so they need a look-up before they can be
// used.
std::string offerSDP(const std::string& lineEnd = "\r\n") {
  return "v=0" + lineEnd + "a=fingerprint:" + kFingerprint + " " + lineEnd + "a=candidate:1 1 udp 2122 " + kName1 +
         " 50000 typ host" + lineEnd + "a=candidate:2 1 udp 2122 " + kName2 + " 50001 typ host" + lineEnd;
}

// The browser host's side: records what it is asked and answers.
class FakeBrowsers : public BrowserOfferHost {
 public:
  std::expected<Accepted, std::string> accept(const Offer& offer) override {
    // Recorded before the failure check, so the list holds each offer that got this far, including
    // those the host then refuses.
    offers.push_back(offer);
    if (fail) return std::unexpected(std::string("no session slot"));
    return Accepted{42, "v=0 answer"};
  }
  // The resolver in the multicast test returns this address too, which lets the test see that the
  // host's own address is not passed on as a candidate.
  LocalAddresses localAddresses() override { return LocalAddresses({"192.0.2.50"}); }
  void addRemoteCandidate(const std::string& candidate, uint64_t session) override {
    // The time is kept so that a test can tell how long after the offer the candidate arrived.
    candidates.push_back({candidate, session, Clock::now()});
  }
  struct Added {
    std::string candidate;
    uint64_t session;
    Clock::time_point at;
  };
  std::vector<Offer> offers;
  std::vector<Added> candidates;
  bool fail = false;
};

// Every guest grant is live.
class AllGrants : public GrantRecord {
 public:
  bool admits(std::string_view, std::string_view, const std::optional<std::string>&, TicketPermission, SessionKind,
              int64_t) const override {
    return true;
  }
};

class ServerLinkOfferTest : public testing::ServerLinkDoubleTest {
 protected:
  // Done in the constructor because the base SetUp hands browserHost to the link when it creates
  // it; setting it later would leave the link without a host.
  ServerLinkOfferTest() { browserHost = fake; }
  void SetUp() override {
    ServerLinkDoubleTest::SetUp();
    link->run(registration);  // the connect pins the double's key
    ASSERT_TRUE(pumpUntil([&] { return count(State::connected) == 1; }));
    kid = server.call({{"op", "keys"}}).value("kid", "");
  }
  // Returns a token made by the double from a payload that would pass for the owner, valid for 60
  // s, with changes laid over it. A null removes a field and another value replaces it: {{"exp",
  // 1000}} gives a ticket that ran out 1,000 s after the start of 1970.
  std::string ticket(base::Json changes = base::Json::object()) {
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    base::Json payload = {{"account", "acct-test"}, {"mac", registration.macID}, {"exp", now + 60},
                          {"fingerprint", kFingerprint}, {"kid", kid}, {"sid", "s-1"}};
    for (auto& [k, v] : changes.items()) {
      if (v.is_null()) {
        payload.erase(k);
      } else {
        payload[k] = v;
      }
    }
    return server.call({{"op", "ticket"}, {"payload", payload}}).value("token", "");
  }
  base::Json guest() { return {{"role", "guest"}, {"permission", "control"}, {"grant", kGrant}}; }
  // An answer has no code, so the fallback makes a wrongly accepted offer show as "(answer)" in
  // the failure message.
  std::string code(const Ordered& reply) { return reply.value("code", std::string("(answer)")); }
  size_t keyFetches() {
    const auto all = server.requests();
    return static_cast<size_t>(std::count_if(all.begin(), all.end(), [](const base::Json& r) {
      return r.value("path", "") == "/v0/keys/ticket";
    }));
  }

  std::shared_ptr<FakeBrowsers> fake = std::make_shared<FakeBrowsers>();
  std::string kid;
};

TEST_F(ServerLinkOfferTest, ARelayedOfferIsAnsweredThroughTheDouble) {
  server.inject({{"type", "offer"}, {"sid", "b-1"}, {"sdp", offerSDP()}, {"ticket", ticket()}});
  base::Json answer;
  // The offer goes over the real connection, so the link has to be pumped until the answer turns
  // up among the messages the double received.
  ASSERT_TRUE(pumpUntil([&] {
    for (const auto& m : server.received()) {
      if (m.value("type", "") == "answer") answer = m;
    }
    return !answer.is_null();
  }));
  EXPECT_EQ(answer, (base::Json{{"type", "answer"}, {"sid", "b-1"}, {"sdp", "v=0 answer"}}));
  ASSERT_EQ(fake->offers.size(), 1u);
  const auto& offer = fake->offers[0];
  EXPECT_EQ(offer.expectedFingerprint, kFingerprint);  // the carriage return and blank are trimmed
  EXPECT_FALSE(offer.role.isGuest());
  EXPECT_EQ(offer.origin, (TicketOrigin{"acct-test", "s-1"}));
  EXPECT_FALSE(offer.preview);
  EXPECT_TRUE(logged("browser offer accepted: session 42, owner"));
}

TEST_F(ServerLinkOfferTest, RefusalsFollowTheTicketAndTheSwitch) {
  struct Case {
    const char* name;
    bool access;
    std::function<Ordered()> offer;
    const char* code;
    const char* line;  // nullptr: no refusal line
  };
  // With access off, an offer without a ticket or with an owner's ticket is told
  // browser_access_off, even if the ticket is expired, while the log still names the ticket's
  // fault. A guest does not depend on the switch and gets unauthorized. A valid owner ticket
  // stopped by the switch alone logs nothing.
  const Case cases[] = {
      {"no ticket, access on", true, [&] { return link->handleOffer("s", offerSDP(), std::nullopt, false); },
       "unauthorized", "browser offer refused: ticket"},
      {"no ticket, access off", false, [&] { return link->handleOffer("s", offerSDP(), std::nullopt, false); },
       "browser_access_off", "browser offer refused: ticket"},
      {"no fingerprint", true, [&] { return link->handleOffer("s", "v=0\r\n", ticket(), false); }, "unauthorized",
       "browser offer refused: ticket"},
      {"expired owner ticket, access off", false,
       [&] { return link->handleOffer("s", offerSDP(), ticket({{"exp", 1000}}), false); }, "browser_access_off",
       "browser offer refused: expired"},
      {"guest without a live grant, access off", false,
       [&] { return link->handleOffer("s", offerSDP(), ticket(guest()), false); }, "unauthorized",
       "browser offer refused: notApproved"},
      {"valid owner ticket, access off", false, [&] { return link->handleOffer("s", offerSDP(), ticket(), false); },
       "browser_access_off", nullptr},
      {"preview ticket without the flag", true,
       [&] { return link->handleOffer("s", offerSDP(), ticket({{"scope", "preview"}}), false); }, "unauthorized",
       "browser offer refused: the offer and its ticket disagree on a preview"},
      {"the flag with a session ticket", true, [&] { return link->handleOffer("s", offerSDP(), ticket(), true); },
       "unauthorized", "browser offer refused: the offer and its ticket disagree on a preview"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    link->setBrowserAccess(c.access);
    // The log is shared by all cases, so its length is noted first and just the lines added by
    // this case are searched.
    const size_t before = sink->messages("server").size();
    const Ordered reply = c.offer();
    EXPECT_EQ(reply["type"], "reject");
    EXPECT_EQ(reply["sid"], "s");
    EXPECT_EQ(code(reply), c.code);
    const auto lines = sink->messages("server");
    const std::vector<std::string> added(lines.begin() + static_cast<ptrdiff_t>(before), lines.end());
    if (c.line) {
      EXPECT_NE(std::find(added.begin(), added.end(), c.line), added.end());
    } else {
      EXPECT_TRUE(added.empty());
    }
  }
  // Refusals are decided before the browser host is asked, so it must have seen none of these
  // offers.
  EXPECT_TRUE(fake->offers.empty());

  // The browser host's failure is a bad request.
  link->setBrowserAccess(true);
  // The host's own text goes to the log; the browser is sent the general code bad_request.
  fake->fail = true;
  EXPECT_EQ(code(link->handleOffer("s", offerSDP(), ticket(), false)), "bad_request");
  EXPECT_TRUE(logged("browser offer refused: no session slot"));
}

TEST_F(ServerLinkOfferTest, AGuestWithALiveGrantPassesWhateverTheSwitch) {
  // Under the policy used so far the same guest ticket was refused as notApproved. This one
  // accepts any grant, so what remains to be shown is that the switch does not hold a guest back.
  link->setTicketPolicy(OwnerAccount::unchecked(), std::make_shared<AllGrants>());
  link->setBrowserAccess(false);
  const Ordered reply = link->handleOffer("s", offerSDP(), ticket(guest()), false);
  EXPECT_EQ(reply["type"], "answer");
  ASSERT_EQ(fake->offers.size(), 1u);
  EXPECT_EQ(fake->offers[0].role, SessionRole::guest(kGrant, TicketPermission::control));
  EXPECT_TRUE(logged("browser offer accepted: session 42, guest"));

  link->setBrowserAccess(true);
  EXPECT_EQ(link->handleOffer("s", offerSDP(), ticket({{"probe", true}}), false)["type"], "answer");
  EXPECT_TRUE(logged("browser offer accepted: session 42, owner, same-device check"));
  // A preview needs the scope in the ticket and the flag on the offer together; either one alone
  // is refused in the test above.
  EXPECT_EQ(link->handleOffer("s", offerSDP(), ticket({{"scope", "preview"}}), true)["type"], "answer");
  EXPECT_TRUE(logged("browser offer accepted: session 42, owner, preview"));
  EXPECT_TRUE(fake->offers.back().preview);
}

TEST_F(ServerLinkOfferTest, AnUnknownKeyRefetchesTheListOncePerMinute) {
  // The connect has already fetched the list once, so the counts below start from one.
  ASSERT_EQ(keyFetches(), 1u);
  const Ordered first = link->handleOffer("s", offerSDP(), ticket({{"kid", "00000000000000aa"}}), false);
  EXPECT_EQ(code(first), "unauthorized");
  EXPECT_TRUE(logged("browser offer refused: unknownKey"));
  // The refusal came back at once, and the new fetch runs afterwards while the link is pumped.
  ASSERT_TRUE(pumpUntil([&] { return keyFetches() == 2; }));
  EXPECT_EQ(code(link->handleOffer("s", offerSDP(), ticket({{"kid", "00000000000000aa"}}), false)), "unauthorized");
  // Waits for something that must not happen: a third fetch within 300 ms would make pumpUntil
  // return true.
  EXPECT_FALSE(pumpUntil([&] { return keyFetches() > 2; }, std::chrono::milliseconds(300)));
}

TEST_F(ServerLinkOfferTest, MulticastNamesAreResolvedAfterTheAnswerWithinASecond) {
  // The first name answers at once, the second only after the time-out.
  link->setMdnsResolver([&](std::string name, std::shared_ptr<MdnsCandidates::LookUpStop>)
                            -> boost::asio::awaitable<std::vector<std::string>> {
    // 50 ms is well inside the one-second limit and 1,500 ms well past it. The timer waits on the
    // link's executor, so pumping the context drives it.
    boost::asio::steady_timer wait(co_await boost::asio::this_coro::executor,
                                   name == kName1 ? std::chrono::milliseconds(50) : std::chrono::milliseconds(1500));
    co_await wait.async_wait(boost::asio::use_awaitable);
    // One of these three may become a candidate: the first is the fake host's own address and the
    // second is link-local, which leaves 198.51.100.4.
    co_return std::vector<std::string>{"192.0.2.50", "fe80::1", "198.51.100.4"};
  });
  const Clock::time_point answered = Clock::now();
  const Ordered reply = link->handleOffer("s", offerSDP(), ticket(), false);
  ASSERT_EQ(reply["type"], "answer");
  EXPECT_TRUE(fake->candidates.empty());  // not held up by the look-ups
  ASSERT_TRUE(pumpUntil([&] { return fake->candidates.size() == 1; }));
  // The address takes the place of the .local name, and the rest of the candidate line, port 50000
  // included, stays as it was.
  EXPECT_EQ(fake->candidates[0].candidate, "candidate:1 1 udp 2122 198.51.100.4 50000 typ host");
  EXPECT_EQ(fake->candidates[0].session, 42u);
  // 1,800 ms outlasts the second look-up's 1,500 ms, so its late result has had time to arrive and
  // must have been dropped.
  EXPECT_FALSE(pumpUntil([&] { return fake->candidates.size() > 1; }, std::chrono::milliseconds(1800)));
  EXPECT_LT(fake->candidates[0].at - answered, std::chrono::seconds(1));
}

TEST(ServerLinkFingerprintTest, TheFirstFingerprintLineTrimmed) {
  // The tab before and the blank after the value are trimmed, and the second fingerprint line is
  // ignored.
  EXPECT_EQ(ServerLink::fingerprint("v=0\r\na=fingerprint:\tsha-256 AA:BB \r\na=fingerprint:sha-1 CC\r\n"),
            "sha-256 AA:BB");
  // The bytes E2 80 A8 are U+2028, a line separator that ends a line here as well. The literal is
  // split because a hex escape takes as many hex digits as follow, and the "a" of "a=" would be
  // read as part of it.
  EXPECT_EQ(ServerLink::fingerprint("v=0\xE2\x80\xA8" "a=fingerprint:sha-256 DD"), "sha-256 DD");
  EXPECT_EQ(ServerLink::fingerprint("v=0\r\ns=-\r\n"), std::nullopt);
}

}  // namespace
}  // namespace halvern::halvern_host::server
