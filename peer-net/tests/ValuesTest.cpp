// The plain values of peer networking: addresses, hints, configuration,
// bind plan and preset, timeouts, telemetry, failure classes, hello replies.
#include <gtest/gtest.h>

#include "peer-net/AddressHints.hpp"
#include "peer-net/BindPlan.hpp"
#include "peer-net/ConnectionTimeouts.hpp"
#include "peer-net/DatagramFailure.hpp"
#include "peer-net/HalvernPreset.hpp"
#include "peer-net/HandshakeHandle.hpp"
#include "peer-net/HelloAckWait.hpp"
#include "peer-net/NetworkConfig.hpp"
#include "peer-net/NumericIP.hpp"
#include "peer-net/PathTelemetry.hpp"
#include "peer-net/PathTracker.hpp"
#include "peer-net/tests/NetTestSupport.hpp"

namespace halvern::peer_net {
namespace {

using peer_link::PeerLinkError;
using peer_link::PeerLinkPathSnapshot;
using viewer_protocol::ControlMessage;

// Checks parse and addressClassOf together, so that the two cannot disagree about a text.
TEST(NumericIPTest, ReadsAndClassifiesAddressTexts) {
  struct Case {
    const char* text;
    std::optional<std::string> address;  // absent: not an address
    // Left at its default in the rows without an address, where it is not compared.
    AddressClass cls = AddressClass::public_;
  };
  // Ports, brackets and the zone after % are dropped from the text. Blanks and tabs around it are
  // trimmed, but a newline makes it invalid. The range ends follow from the prefix bits: in
  // 172.16/12 the second byte is masked with 240, so 31 gives 16 and belongs, while 32 gives 32
  // and does not. In 100.64/10 the mask is 192: 127 gives 64, but 128 gives 128. One address
  // starting with fd is shared while fd00::5 is lan, so the narrower match must win.
  const Case cases[] = {
      {"192.168.1.20:443", "192.168.1.20", AddressClass::lan},
      {" 10.1.2.3\t", "10.1.2.3", AddressClass::lan},
      // 172.16/12 ends at .31
      {"172.31.0.1", "172.31.0.1", AddressClass::lan},
      {"172.32.0.1", "172.32.0.1", AddressClass::public_},
      // 100.64/10 ends at 100.127
      {"100.127.255.255", "100.127.255.255", AddressClass::shared},
      {"100.128.0.1", "100.128.0.1", AddressClass::public_},
      {"169.254.9.9", "169.254.9.9", AddressClass::linkLocal},
      {"127.0.0.1:5", "127.0.0.1", AddressClass::loopback},
      {"[fe80::1%en0]:443", "fe80::1", AddressClass::linkLocal},
      {"fe80::1%en0", "fe80::1", AddressClass::linkLocal},
      {"[fe80::1", std::nullopt},
      {"::ffff:10.0.0.1", "10.0.0.1", AddressClass::lan},
      {"::", "::", AddressClass::public_},
      {"::1", "::1", AddressClass::loopback},
      {"[::1]:9", "::1", AddressClass::loopback},
      {"fd7a:115c:a1e0::5", "fd7a:115c:a1e0::5", AddressClass::shared},
      {"fd00::5", "fd00::5", AddressClass::lan},
      {"ff02::1", "ff02::1", AddressClass::public_},
      {"10.0.0.1\n", std::nullopt},
      {"relay.example", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto ip = NumericIP::parse(c.text);
    // Stops the test on a mismatch, since the lines below dereference both optionals.
    ASSERT_EQ(ip.has_value(), c.address.has_value());
    if (!ip) {
      EXPECT_EQ(addressClassOf(c.text), std::nullopt);
      continue;
    }
    EXPECT_EQ(ip->text(), *c.address);
    EXPECT_EQ(ip->addressClass(), c.cls);
    EXPECT_EQ(addressClassOf(c.text), c.cls);
  }
  // A mapped address turns into a real IPv4 one with 4 bytes, not an IPv6 address that merely
  // prints like it.
  EXPECT_TRUE(NumericIP::parse("::ffff:10.0.0.1")->isIPv4());
  EXPECT_EQ(NumericIP::parse("::ffff:10.0.0.1")->bytes().size(), 4u);
  EXPECT_EQ(rawText(AddressClass::linkLocal), "link-local");
}

TEST(AddressHintsTest, SortsComparesAndCodes) {
  auto id = *peer_link::PeerLinkEndpointId::fromBytes(base::Bytes(32, 1));
  // The same two addresses in opposite order must give equal hints, so fromAddress has to sort
  // them. In byte order the digit 1 comes before the opening bracket, which puts the IPv4 address
  // first.
  auto a = AddressHints::fromAddress({id, std::nullopt, {"[::1]:5", "127.0.0.1:5"}});
  auto b = AddressHints::fromAddress({id, std::nullopt, {"127.0.0.1:5", "[::1]:5"}});
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.directAddresses, (std::vector<std::string>{"127.0.0.1:5", "[::1]:5"}));
  EXPECT_TRUE(AddressHints{}.isEmpty());
  EXPECT_FALSE((AddressHints{std::string(), {}}).isEmpty());
  auto json = a.toJson();
  // Without a relay the key is left out altogether, and reading the object back must still give
  // equal hints.
  EXPECT_FALSE(json.contains("relayURL"));
  EXPECT_EQ(AddressHints::fromJson(json), a);
  // An object without keys is refused, not read as empty hints.
  EXPECT_FALSE(AddressHints::fromJson(base::Json::object()));
}

TEST(NetworkConfigTest, RelaysPortsAndBuiltInLists) {
  struct Case {
    const char* url;
    bool ownPort;
  };
  // An own QUIC port goes with https and a host that is not local. Letter case, an explicit port
  // and a path make no difference; plain http, localhost and names below it, the IPv6 loopback and
  // unreadable text get none.
  const Case ports[] = {
      {"https://relay.example.net", true},   {"HTTPS://Relay.Example.Net:443/x", true},
      {"http://relay.example.net", false},   {"https://localhost", false},
      {"https://[::1]:8443", false},         {"https://a.b.localhost", false},
      {"not a url", false},
  };
  for (const auto& c : ports) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(NetworkConfig::Relay::usesOwnQuicPort(c.url), c.ownPort);
    EXPECT_EQ(NetworkConfig::Relay::own(c.url).quicPort,
              c.ownPort ? std::optional<uint16_t>(NetworkConfig::Relay::ownQuicPort) : std::nullopt);
  }
  // For an https address below localhost the leading api label becomes relay and the port is kept,
  // while a closing slash or dot is dropped. With http or any other domain tried here the
  // production list is used.
  EXPECT_EQ(NetworkConfig::builtInRelayURLs("https://api.dev.localhost:8443/"),
            std::vector<std::string>{"https://relay.dev.localhost:8443"});
  EXPECT_EQ(NetworkConfig::builtInRelayURLs("https://api.dev.localhost./"),
            std::vector<std::string>{"https://relay.dev.localhost"});
  EXPECT_EQ(NetworkConfig::builtInRelayURLs("http://api.dev.localhost"), NetworkConfig::productionRelayURLs());
  EXPECT_EQ(NetworkConfig::builtInRelayURLs("https://api.example.com"), NetworkConfig::productionRelayURLs());
  EXPECT_EQ(NetworkConfig::productionRelayURLs().size(), 1u);

  // Keys missing from the JSON take the values that directOnly has.
  auto minimal = NetworkConfig::fromJson(base::Json::parse(R"({"relays":[],"ipv6":true})"));
  ASSERT_TRUE(minimal);
  EXPECT_EQ(*minimal, NetworkConfig::directOnly());
  NetworkConfig full = NetworkConfig::ownRelays(std::vector<std::string>{"https://r.example.net"}, false);
  full.measurementPath = NetworkConfig::MeasurementPath::relayOnly;
  EXPECT_EQ(NetworkConfig::fromJson(full.toJson()), full);
  // An unknown measurement path fails the whole configuration instead of being ignored.
  EXPECT_FALSE(NetworkConfig::fromJson(base::Json::parse(R"({"relays":[],"ipv6":true,"measurementPath":"x"})")));
  // 70000 does not fit a 16-bit port and must be refused; a plain narrowing would turn it into
  // 4464 without notice.
  EXPECT_FALSE(NetworkConfig::fromJson(base::Json::parse(R"({"relays":[{"url":"u","quicPort":70000}],"ipv6":true})")));
}

TEST(BindPlanTest, FollowsTheConfigurationAndMode) {
  using Path = NetworkConfig::MeasurementPath;
  // Port mapping is on in every configuration made here, so a plan without it shows the effect of
  // the endpoint mode.
  const auto config = [](std::vector<std::string> relays, bool ipv6, std::optional<Path> path) {
    NetworkConfig c = NetworkConfig::ownRelays(relays, ipv6);
    c.portMapping = true;
    c.measurementPath = path;
    return c;
  };
  struct Case {
    const char* name;
    NetworkConfig network;
    EndpointMode mode;
    // When set, no plan is expected and the fields after it are not compared.
    std::optional<std::string> failure;
    std::vector<std::string> addresses = {};
    bool portMapping = false;
    bool clears = false;
  };
  // Port 0 leaves the choice to the system. An empty address list means that the plan names none
  // itself: on the internet with IPv6, and for relay-only, where the IP transports are cleared as
  // well. Without IPv6 an internet endpoint still binds the IPv6 loopback, next to all IPv4
  // addresses. Plain loopback binds both families without clearing, whereas a measurement path
  // clears first and then binds just its own family.
  const Case cases[] = {
      {"internet, ipv6", config({}, true, {}), EndpointMode::internet, {}, {}, true},
      {"internet, no ipv6", config({}, false, {}), EndpointMode::internet, {}, {"0.0.0.0:0", "[::1]:0"}, true},
      {"loopback", config({}, true, {}), EndpointMode::loopback, {}, {"127.0.0.1:0", "[::1]:0"}},
      {"relay only", config({"https://r.example.net"}, true, Path::relayOnly), EndpointMode::loopback, {}, {}, false, true},
      {"ipv4 loopback", config({}, true, Path::ipv4Loopback), EndpointMode::loopback, {}, {"127.0.0.1:0"}, false, true},
      {"ipv6 loopback", config({}, true, Path::ipv6Loopback), EndpointMode::loopback, {}, {"[::1]:0"}, false, true},
      {"measurement on internet", config({}, true, Path::ipv4Loopback), EndpointMode::internet,
       "a measurement path is for loopback test endpoints only"},
      {"relay only without relay", config({}, true, Path::relayOnly), EndpointMode::loopback,
       "relay-only without a relay"},
      {"plain http relay", config({"http://relay.example.net"}, true, {}), EndpointMode::internet,
       "relay URL must be https: http://relay.example.net"},
      {"relay twice", config({"https://r.example.net", "https://r.example.net"}, true, {}), EndpointMode::internet,
       "relay listed twice: https://r.example.net"},
      {"not a URL", config({"relay"}, true, {}), EndpointMode::internet, "not a relay URL: relay"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto plan = BindPlan::make(c.network, c.mode);
    if (c.failure) {
      ASSERT_FALSE(plan);
      EXPECT_EQ(plan.error(), NetError::invalidNetworkConfig(*c.failure));
      // A failed result holds no plan, so the checks below must be skipped.
      continue;
    }
    ASSERT_TRUE(plan) << plan.error().describe();
    EXPECT_EQ(plan->bindAddresses, c.addresses);
    EXPECT_EQ(plan->portMapping, c.portMapping);
    EXPECT_EQ(plan->clearsIPTransports, c.clears);
    EXPECT_TRUE(plan->prefersPrivatePaths);
    EXPECT_EQ(plan->relaysDisabled(), c.network.relays.empty());
  }
  // Letter case makes two URLs different; loopback http is accepted.
  EXPECT_TRUE(BindPlan::make(config({"https://r.example.net", "https://R.example.net"}, true, {}), EndpointMode::internet));
  EXPECT_TRUE(BindPlan::checkRelayURL("http://localhost:3340"));
  EXPECT_TRUE(BindPlan::checkRelayURL("http://[::1]:3340"));
}

TEST(ConnectionTimeoutsTest, ChecksAndConverts) {
  EXPECT_EQ(ConnectionTimeouts::session().problem(), std::nullopt);
  // Seconds become whole milliseconds, 45 to 45000 and 5 to 5000; without path timeouts the third
  // value stays empty.
  EXPECT_EQ(ConnectionTimeouts::session().milliseconds(), (ConnectionTimeouts::Milliseconds{45000, 5000, std::nullopt}));
  struct Case {
    ConnectionTimeouts t;
    std::optional<std::string> problem;
  };
  // The values are idle timeout, keep-alive, path idle timeout and path keep-alive, in seconds.
  // The rows sit on the limits: a keep-alive of 0 or equal to the idle timeout is refused, as is
  // 4294967.295 s, which is 4294967295 ms, the largest 32-bit number. A path idle timeout of
  // exactly 15 passes and 15.001 does not. One path value without the other is an error too.
  const Case cases[] = {
      {{10, 0, {}, {}}, "keep-alive must be above 0 and below the idle timeout"},
      {{10, 10, {}, {}}, "keep-alive must be above 0 and below the idle timeout"},
      {{4294967.295, 5, {}, {}}, "idle timeout too long"},
      {{45, 5, {}, 2}, "path idle timeout and path keep-alive must be set together"},
      {{45, 5, 15, 2}, std::nullopt},
      {{45, 5, 15.001, 2}, "path idle timeout above the transport's limit of 15 s"},
      {{45, 5, 10, 10}, "path keep-alive must be above 0 and below the path idle timeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.problem.value_or("valid"));
    EXPECT_EQ(c.t.problem(), c.problem);
    // Values with a problem must give no milliseconds at all, so they cannot reach the transport
    // by mistake.
    EXPECT_EQ(c.t.milliseconds().has_value(), !c.problem);
  }
  // 2.0005 s is 2000.5 ms and comes out as 2001, so the fraction is not simply cut off.
  EXPECT_EQ((ConnectionTimeouts{45, 5, 15, 2.0005}).milliseconds()->path, (ConnectionTimeouts::Milliseconds::Pair{15000, 2001}));
}

// Records what the preset asks of the builder; refuses chosen addresses.
class RecordingBuilder final : public peer_link::PeerLinkEndpointBuilder {
 public:
  explicit RecordingBuilder(std::vector<std::string> refused) : refused_(std::move(refused)) {}
  void applyMinimalPreset() override { calls.push_back("minimal"); }
  void setPortMapping(bool on) override { calls.push_back(on ? "mapping on" : "mapping off"); }
  void preferPrivatePaths(bool) override { calls.push_back("private"); }
  peer_link::PeerLinkResult<void> setTimeouts(uint64_t idle, uint64_t keep) override {
    calls.push_back("timeouts " + std::to_string(idle) + " " + std::to_string(keep));
    return {};
  }
  // This overload, the one with path timeouts, fails on every call, which lets a test follow the
  // error text through the preset.
  peer_link::PeerLinkResult<void> setTimeouts(uint64_t, uint64_t, uint64_t, uint64_t) override {
    calls.push_back("path timeouts");
    return peer_link::peerLinkFailure(PeerLinkError::Kind::invalidArgument, "path idle too long");
  }
  void clearIpTransports() override { calls.push_back("clear"); }
  peer_link::PeerLinkResult<void> bindAddress(std::string_view address) override {
    // Recorded before the refusal is decided, so that refused addresses appear in the list too.
    calls.push_back("bind " + std::string(address));
    if (std::find(refused_.begin(), refused_.end(), address) != refused_.end()) {
      return peer_link::peerLinkFailure(PeerLinkError::Kind::bind, "in use");
    }
    return {};
  }
  // In call order, which the preset test compares as a whole.
  std::vector<std::string> calls;

 private:
  std::vector<std::string> refused_;
};

TEST(HalvernPresetTest, AppliesEverythingAndKeepsTheFirstFailure) {
  // Two of the three addresses are refused, so the test can tell the first failure from the last.
  RecordingBuilder builder({"127.0.0.1:1", "127.0.0.1:2"});
  HalvernPreset preset(BindPlan::Preset::minimal, {"127.0.0.1:1", "127.0.0.1:2", "127.0.0.1:0"}, false, true, true,
                       ConnectionTimeouts::session().milliseconds());
  preset.apply(builder);
  // All three binds are tried although the first one fails, and the transports are cleared before
  // any address is bound.
  EXPECT_EQ(builder.calls, (std::vector<std::string>{"minimal", "mapping off", "private", "timeouts 45000 5000", "clear",
                                                     "bind 127.0.0.1:1", "bind 127.0.0.1:2", "bind 127.0.0.1:0"}));
  // The second refusal must not replace the first: the text names port 1, not port 2.
  EXPECT_EQ(preset.failure(), "cannot bind 127.0.0.1:1: in use");

  RecordingBuilder second({});
  // The path values 10 and 2 are valid, so the preset takes the four-value overload, and that one
  // fails in this builder.
  HalvernPreset withPath(BindPlan::Preset::minimal, {}, true, false, false,
                         ConnectionTimeouts{45, 5, 10, 2}.milliseconds());
  withPath.apply(second);
  EXPECT_EQ(withPath.failure(), "cannot set connection timeouts: path idle too long");
}

// Builds a snapshot with a fixed MTU; the id is what tells one path from another between
// observations.
PeerLinkPathSnapshot path(std::string id, bool selected, std::string remote, bool ip, bool relay, double rtt = 12.5,
                          uint64_t received = 0) {
  PeerLinkPathSnapshot p;
  p.id = std::move(id);
  p.isSelected = selected;
  p.remoteAddr = std::move(remote);
  p.isIp = ip;
  p.isRelay = relay;
  p.rttMillis = rtt;
  p.stats.currentMtu = 1452;
  p.stats.udpRxDatagrams = received;
  return p;
}

TEST(PathTelemetryTest, TracksTheSelectedPathAndWritesItsLine) {
  const auto relay = path("r", true, "https://relay.example.net", false, true);
  const auto lan = path("d", true, "192.168.1.4:5000", true, false, 7.5);
  PathTracker tracker;
  EXPECT_FALSE(tracker.observe({relay}));  // the first selection is no change
  // The selection moves from r to d, which counts as one change and makes relay the previous
  // route.
  EXPECT_TRUE(tracker.observe({path("r", false, relay.remoteAddr, false, true), lan}));
  EXPECT_EQ(tracker.changes, 1);
  EXPECT_EQ(tracker.previousRoute, PathTelemetry::Route::relay);
  // No selected path: route none, nothing counted; the same path again is no change.
  EXPECT_FALSE(tracker.observe({path("d", false, lan.remoteAddr, true, false)}));
  EXPECT_EQ(tracker.route, PathTelemetry::Route::none);
  // The tracker remembers d across the observation without a selected path, so d coming back adds
  // nothing to the count.
  EXPECT_FALSE(tracker.observe({lan}));
  EXPECT_EQ(tracker.changes, 1);

  peer_link::PeerLinkConnectionStats stats;
  stats.lostPackets = 3;
  stats.udpTxDatagrams = 10;
  stats.udpRxDatagrams = 9;
  // The tracker supplies the history, changes and previous route; the snapshots and statistics
  // supply the present state.
  auto t = PathTelemetry::fromPaths({path("r", false, relay.remoteAddr, false, true), lan}, stats, tracker.changes,
                                    tracker.previousRoute);
  EXPECT_EQ(t.route, PathTelemetry::Route::direct);
  EXPECT_EQ(t.directClass, AddressClass::lan);
  EXPECT_EQ(t.summary(), "direct lan");
  // The 7.5 ms round trip is written as 8. The path count includes the relay path, which is open
  // but not selected.
  EXPECT_EQ(t.logLine(), "route=direct via=lan rtt=8ms paths=2 direct=open changes=1 previous=relay lost=3");
  EXPECT_EQ(PathTelemetry::fromJson(t.toJson()), t);

  // A selected path that is neither IP nor relay has no route, yet its round trip and MTU are
  // still reported.
  auto other = PathTelemetry::fromPaths({path("x", true, "?", false, false)}, std::nullopt, 0, std::nullopt);
  EXPECT_EQ(other.route, PathTelemetry::Route::none);
  EXPECT_TRUE(other.rttMillis && other.mtu);
  // The host part is not a numeric address, so no class can be given and the summary is just the
  // route.
  auto unreadable = PathTelemetry::fromPaths({path("x", true, "host:1", true, false)}, std::nullopt, 0, std::nullopt);
  EXPECT_EQ(unreadable.summary(), "direct");
  // Values that are not known, such as the round trip or the previous route, leave their field
  // out; the loss is written as 0 even without statistics.
  EXPECT_EQ(PathTelemetry::fromPaths({}, std::nullopt, 0, std::nullopt).logLine(),
            "route=none paths=0 direct=none changes=0 lost=0");
}

TEST(DatagramFailureTest, ClassesStreaksAndBackoff) {
  const auto transport = [](PeerLinkError::Kind kind, std::string message) {
    return NetError::transport(PeerLinkError{kind, std::move(message)});
  };
  struct Case {
    const char* name;
    NetError error;
    std::optional<std::string> closeReason;
    DatagramFailure expected;
  };
  // A recorded close reason outranks the error, so even TooLarge then means a lost connection.
  // Otherwise the kind decides, and the TooLarge text counts for datagram errors only: the same
  // text on a stream is transient.
  const Case cases[] = {
      {"close reason wins", transport(PeerLinkError::Kind::datagram, "TooLarge"), "timed out",
       DatagramFailure::connectionLost},
      {"cancelled", NetError::cancelled(), {}, DatagramFailure::connectionLost},
      {"connection", transport(PeerLinkError::Kind::connection, "x"), {}, DatagramFailure::connectionLost},
      {"closed", transport(PeerLinkError::Kind::closed, "x"), {}, DatagramFailure::connectionLost},
      {"too large", transport(PeerLinkError::Kind::datagram, "TooLarge"), {}, DatagramFailure::tooLarge},
      {"full", transport(PeerLinkError::Kind::datagram, "SendBufferFull"), {}, DatagramFailure::transient},
      {"TooLarge on a stream", transport(PeerLinkError::Kind::stream, "TooLarge"), {}, DatagramFailure::transient},
      {"other", NetError::noAddress(), {}, DatagramFailure::transient},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classifyDatagramFailure(c.error, c.closeReason), c.expected);
  }
  DatagramFailureStreak streak;
  EXPECT_EQ(streak.backoffMicros(), 5'000u);
  // fail returns true for the first failure of a streak and false for those that follow; a success
  // starts over, so the next failure is a first one again.
  EXPECT_TRUE(streak.fail());
  EXPECT_FALSE(streak.fail());
  EXPECT_FALSE(streak.fail());
  streak.succeed();
  EXPECT_TRUE(streak.fail());
  // The wait doubles with each failure from 10,000 on and stops at 1,000,000: the seventh gives
  // 640,000, and the eighth would be 1,280,000 but is held at the limit.
  const uint64_t expected[] = {10'000, 20'000, 40'000, 80'000, 160'000, 320'000, 640'000, 1'000'000, 1'000'000};
  for (int n = 1; n <= 9; ++n) EXPECT_EQ(datagramBackoffMicros(n), expected[n - 1]) << n;
}

TEST(HelloAckWaitTest, SettlesCountsAndRefuses) {
  HelloAckWait wait;
  // 32 messages other than the ack are put up with; the 33rd ends the wait, and the error names
  // that number and the last message.
  for (int i = 0; i < 32; ++i) {
    ASSERT_EQ(wait.take(ControlMessage::pause{}).kind, HelloAckWait::Step::Kind::keepReading) << i;
  }
  auto failed = wait.take(ControlMessage::pause{});
  ASSERT_EQ(failed.kind, HelloAckWait::Step::Kind::failed);
  EXPECT_EQ(failed.error, NetError::unexpectedMessage("no helloAck after 33 messages, last " +
                                                      ControlMessage(ControlMessage::pause{}).describe()));

  HelloAckWait refused;
  // A refusal is passed on as an approval event and does not end the wait by itself, but an ack
  // that follows it is an error.
  auto answer = refused.take(ControlMessage::approvalResult{false});
  EXPECT_EQ(answer.kind, HelloAckWait::Step::Kind::approval);
  EXPECT_EQ(answer.approval, ApprovalEvent::answered(false));
  auto ack = refused.take(ControlMessage::helloAck{});
  EXPECT_EQ(ack.error, NetError::unexpectedMessage("helloAck after the Mac refused"));
  // After an approval message the limit is 64 counted messages.
  for (int i = 0; i < 64; ++i) ASSERT_EQ(refused.take(ControlMessage::approvalPending{}).kind, HelloAckWait::Step::Kind::keepReading);
  // The 65 counts the approvalPending messages alone. The approvalResult and the refused helloAck
  // before them are not included, or the number would be 67.
  auto last = refused.take(ControlMessage::approvalPending{});
  EXPECT_EQ(last.error, NetError::unexpectedMessage("no helloAck after 65 messages, last approvalPending after a refusal"));

  HelloAckWait ended;
  // An end sent by the host has its own kind and carries the reason, so it can be told apart from
  // a protocol error.
  auto end = ended.take(ControlMessage::sessionEnd{viewer_protocol::SessionEndReason::revoked});
  EXPECT_EQ(end.kind, HelloAckWait::Step::Kind::ended);
  EXPECT_EQ(end.reason, viewer_protocol::SessionEndReason::revoked);
  // A peer's long unknown type name is cut before it lands in an error.
  HelloAckWait longName;
  // Setting the counter to 32 directly makes the next counted message the one that fails, without
  // sending the others first.
  longName.messages = 32;
  auto cut = longName.count(std::string(1000, 'z'));
  EXPECT_LT(cut.error.text.size(), 200u);
}

TEST(HandshakeHandleTest, CancelBeforeAttachRefusesTheAttach) {
  HandshakeHandle handle;
  // The cancel is remembered, so a connection that arrives later is turned away at attach. The
  // null argument is enough here because only the returned decision is checked.
  handle.cancel();
  EXPECT_TRUE(handle.isCancelled());
  EXPECT_FALSE(handle.attach(nullptr));
  int asked = 0;
  // The callback decides whether to go on and is asked exactly once per attach here. It captures
  // asked by reference, so the counter is declared before the handle and outlives it.
  HandshakeHandle proceeding([&] { return ++asked > 0; });
  EXPECT_TRUE(proceeding.attach(nullptr));
  EXPECT_EQ(asked, 1);
}

}  // namespace
}  // namespace halvern::peer_net
