/*
 * Exercises the HTTP calls of the server link against an account-server double over TLS, and
 * checks both the result and the request the double recorded. Fixture tests share one double and
 * one link per test; a reply set for a path replaces what the double would answer there. Calls are
 * coroutines that runTask drives to completion, so each test reads as a plain sequence. Later
 * tests use their own link to vary limits, certificates, addresses and connection failures, and
 * the last ones pin down how socket errors map to error kinds.
 */
#include "HalvernHost/server/ServerLink.hpp"

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <optional>

#include "HalvernHost/server/MacRenewal.hpp"
#include "HalvernHost/server/detail/HttpsExchange.hpp"
#include "test-support/AccountServerDouble.hpp"
#include "test-support/RunTask.hpp"

namespace halvern::halvern_host::server {
namespace {

using test_support::AccountServerDouble;
using Kind = ServerLinkError::Kind;

// Runs one call of the link to completion on a fresh io_context.
using test_support::runTask;

// Starts from the default Config and lets the callable alter it, so a test names just the setting
// it cares about.
ServerLink::Config with(auto&& change) {
  ServerLink::Config config;
  change(config);
  return config;
}

// Makes a link that trusts the given authorities, replacing whatever the config held. A failed
// creation is recorded as a test failure and gives null.
std::shared_ptr<ServerLink> linkTo(const std::string& url, const std::string& ca, ServerLink::Config config = {}) {
  config.trustedAuthorities = ca;
  // HTTP calls run on the caller's executor; this one serves only the link.
  static boost::asio::io_context unused;
  // The context behind this executor is static because the returned link outlives this function; a
  // local one would be gone by the time the link is used.
  auto link = ServerLink::create(unused.get_executor(), url, true, std::move(config));
  EXPECT_TRUE(link.has_value());
  return link ? std::move(*link) : nullptr;
}

// The member order matters: the link's initialiser needs the address and CA file of the server, so
// the server is declared first. Destruction runs the other way round, and the link goes before the
// server.
class ServerLinkHttpTest : public ::testing::Test {
 protected:
  AccountServerDouble server;
  std::shared_ptr<ServerLink> link = linkTo(server.baseURL(), server.caFile());

  base::Json lastRequest() {
    // Without a request the result is an empty object, so a test that looks up a field sees a
    // mismatch instead of reading the back of an empty list.
    auto all = server.requests();
    return all.empty() ? base::Json::object() : all.back();
  }
};

// Walks through a whole life of a registration, and the steps build on each other: the login token
// registers the Mac, the returned macID gets a nonce, the signed nonce buys a new token, and the
// logout ends the login token.
TEST_F(ServerLinkHttpTest, SignInRegistersRenewsWithTheMacKeyAndSignsOut) {
  server.addAccount("owner@example.org", "secret", "acct-1");
  const auto login = runTask(link->signIn("owner@example.org", "secret", "Desk"));
  ASSERT_TRUE(login.has_value()) << login.error().describe();
  EXPECT_EQ(login->accountID, "acct-1");
  const auto id = runTask(link->accountID(login->token));
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(*id, "acct-1");

  auto key = trust_crypto::Ed25519PrivateKey::generate();
  ASSERT_TRUE(key.has_value());
  const auto reg = runTask(link->registerMac(
      login->token, {"Desk", "Mac14,2", "host-1", MacRenewal::publicKey(*key), std::nullopt, std::nullopt}));
  ASSERT_TRUE(reg.has_value()) << reg.error().describe();
  // Parsed before comparing, so key order is free. The two optional fields left as nullopt must be
  // absent, since a null member would make the objects differ.
  EXPECT_EQ(base::Json::parse(lastRequest()["body"].get<std::string>()),
            (base::Json{{"name", "Desk"}, {"model", "Mac14,2"}, {"hostID", "host-1"},
                        {"macKey", MacRenewal::publicKey(*key)}}));

  const auto nonce = runTask(link->challenge(reg->macID));
  ASSERT_TRUE(nonce.has_value()) << nonce.error().describe();
  // The challenge has no body, hence no Content-Type either. Neither it nor the renewal carries a
  // bearer token: the signature made with the registered key takes its place.
  const auto challengeRequest = lastRequest();
  EXPECT_EQ(challengeRequest["body"], "");
  EXPECT_FALSE(challengeRequest["headers"].contains("Content-Type"));
  EXPECT_FALSE(challengeRequest["headers"].contains("Authorization"));

  // The double checks the signature with its own Ed25519 implementation.
  const auto signature = MacRenewal::signature(reg->macID, *nonce, *key);
  ASSERT_TRUE(signature.has_value());
  const auto token = runTask(link->renew(reg->macID, {*nonce, *signature, std::nullopt}));
  ASSERT_TRUE(token.has_value()) << token.error().describe();
  EXPECT_NE(*token, reg->macToken);
  const auto renewRequest = lastRequest();
  // Compared as raw text, which also fixes the key order and shows that the unset third field is
  // left out.
  EXPECT_EQ(renewRequest["body"], R"({"nonce":")" + *nonce + R"(","signature":")" + *signature + R"("})");
  EXPECT_FALSE(renewRequest["headers"].contains("Authorization"));
  EXPECT_EQ(renewRequest["headers"].value("Content-Type", ""), "application/json");

  // A stale nonce is refused by the server and reported as its status.
  const auto again = runTask(link->renew(reg->macID, {*nonce, *signature, std::nullopt}));
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().isHttp(401));

  // The call gives the test nothing to check, so the evidence is the recorded request and the 401
  // that the same token earns afterwards.
  runTask(link->logout(login->token));
  EXPECT_EQ(lastRequest()["path"], "/v0/auth/logout");
  EXPECT_EQ(lastRequest()["headers"].value("Authorization", ""), "Bearer " + login->token);
  EXPECT_TRUE(runTask(link->accountID(login->token)).error().isHttp(401));
}

TEST_F(ServerLinkHttpTest, RegistrationWithoutOptionalFieldsSendsOnlyTheIdentity) {
  // The unknown key "extra" must not disturb reading the registration.
  server.reply("/v0/macs", 200, R"({"macID":"m","macToken":"t","extra":1})");
  const auto reg = runTask(link->registerMac("tok", {"n", "m", "h", std::nullopt, std::nullopt, std::nullopt}));
  ASSERT_TRUE(reg.has_value());
  EXPECT_EQ(*reg, (ServerLink::Registration{"m", "t"}));
  EXPECT_EQ(lastRequest()["body"], R"({"name":"n","model":"m","hostID":"h"})");
  EXPECT_EQ(lastRequest()["headers"].value("Authorization", ""), "Bearer tok");
}

TEST_F(ServerLinkHttpTest, RepliesAndStatuses) {
  const std::string longBody(1000, 'x');
  // "é" is two bytes; cutting at 200 leaves its first byte alone.
  const std::string cutBody = std::string(199, 'a') + "\xC3\xA9" + "tail";
  struct Case {
    const char* name;
    int status;
    std::string body;
    Kind kind;
    int httpStatus;
    std::string text;
  };
  // A 200 whose body cannot be read is a decoding error; other statuses keep their number and at
  // most 200 bytes of the body. In the cut case the lone first byte becomes U+FFFD, three bytes
  // long, so the text ends up at 202 bytes.
  const Case cases[] = {
      {"empty 200 is a decoding error", 200, "", Kind::decoding, 0, ""},
      {"missing key", 200, R"({"tokn":"x"})", Kind::decoding, 0, ""},
      {"key of the wrong type", 200, R"({"id":5})", Kind::decoding, 0, ""},
      {"300 is refused", 300, "{}", Kind::failure, 300, "{}"},
      {"404 keeps 200 bytes", 404, longBody, Kind::failure, 404, std::string(200, 'x')},
      {"cut character", 500, cutBody, Kind::failure, 500, std::string(199, 'a') + "\xEF\xBF\xBD"},
      {"401", 401, R"({"error":"unauthorized"})", Kind::failure, 401, R"({"error":"unauthorized"})"},
      {"503", 503, "", Kind::failure, 503, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.reply("/v0/me", c.status, c.body);
    const auto id = runTask(link->accountID("t"));
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error().kind, c.kind);
    // For decoding errors the status and text columns are placeholders, so just the kind is
    // compared.
    if (c.kind == Kind::failure) {
      EXPECT_EQ(id.error(), ServerLinkError::http(c.httpStatus, c.text));
    }
  }
  server.reply("/v0/me", 200, R"({"id":"a","more":[1,2]})");
  EXPECT_EQ(runTask(link->accountID("t")).value(), "a");
}

TEST_F(ServerLinkHttpTest, LoginNeedsOnlyTheTokenButSignInNeedsTheAccount) {
  server.reply("/v0/auth/login", 200, R"({"token":"abc"})");
  EXPECT_EQ(runTask(link->login("e", "p", std::nullopt)).value(), "abc");
  EXPECT_EQ(lastRequest()["body"], R"({"email":"e","password":"p"})");
  EXPECT_FALSE(lastRequest()["headers"].contains("Authorization"));
  // The double still answers with nothing but a token. That satisfies login, but signIn must also
  // return an account ID, so the same body is now a decoding error.
  const auto signIn = runTask(link->signIn("e", "p", std::nullopt));
  ASSERT_FALSE(signIn.has_value());
  EXPECT_EQ(signIn.error().kind, Kind::decoding);
}

TEST_F(ServerLinkHttpTest, MacIdentifiersStayOnePathSegment) {
  struct Case {
    const char* macID;
    const char* path;
  };
  // A slash left as it is would split the identifier into two path segments and address another
  // resource, so it has to arrive as %2F.
  const Case cases[] = {
      {"Mac-1_a", "/v0/macs/Mac-1_a/challenge"},
      {"a/b", "/v0/macs/a%2Fb/challenge"},
      {"a b", "/v0/macs/a%20b/challenge"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.macID);
    (void)runTask(link->challenge(c.macID));
    // The result of the call is ignored, as the path the double recorded is what counts.
    EXPECT_EQ(lastRequest()["path"], c.path);
  }
  // Escaping works on UTF-8 bytes, so "é" turns into two escapes, %C3%A9.
  EXPECT_EQ(ServerLink::escapedMacID("a/b é"), "a%2Fb%20%C3%A9");
}

TEST_F(ServerLinkHttpTest, BasePathStaysInFront) {
  // The base ends in a slash and the endpoint path starts with one, yet the request must contain a
  // single slash between them. The double serves nothing under /api, hence the 404.
  auto prefixed = linkTo(server.baseURL() + "/api/", server.caFile());
  const auto id = runTask(prefixed->accountID("t"));
  ASSERT_FALSE(id.has_value());
  EXPECT_TRUE(id.error().isHttp(404));
  EXPECT_EQ(lastRequest()["path"], "/api/v0/me");
}

TEST_F(ServerLinkHttpTest, TicketKeysGoToTheListParser) {
  // No reply is set yet, so this reads the key list the double itself publishes. The replies set
  // below then replace it.
  const auto keys = runTask(link->ticketKeys());
  ASSERT_TRUE(keys.has_value()) << keys.error().describe();
  EXPECT_FALSE(keys->keys.empty());
  server.reply("/v0/keys/ticket", 200, "not json");
  const auto bad = runTask(link->ticketKeys());
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, Kind::decoding);
  server.reply("/v0/keys/ticket", 503, "busy");
  EXPECT_EQ(runTask(link->ticketKeys()).error(), ServerLinkError::http(503, "busy"));
}

// /v0/net is asked first, and a 404 there leads to one more request, to /v0/rtc/ice with the same
// token. Other outcomes of the first request are final.
TEST_F(ServerLinkHttpTest, NetworkSettingsFallBackOnceOn404) {
  server.reply("/v0/net", 404, "");
  server.reply("/v0/rtc/ice", 200, R"({"iceServers":[{"urls":["stun:s.example.org"]}],"ttl":90})");
  const auto settings = runTask(link->networkSettings("mt"));
  ASSERT_TRUE(settings.has_value()) << settings.error().describe();
  EXPECT_EQ(settings->ttl, 90);
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1]["path"], "/v0/rtc/ice");
  EXPECT_EQ(seen[1]["headers"].value("Authorization", ""), "Bearer mt");

  // Empties the request log, so the count of one below shows that a 500 starts no second request.
  server.call({{"op", "clear"}});
  server.reply("/v0/net", 500, "x");
  EXPECT_EQ(runTask(link->networkSettings("mt")).error(), ServerLinkError::http(500, "x"));
  EXPECT_EQ(server.requests().size(), 1u);

  // With both paths answering 404, the error reported is that of the second, recognisable by its
  // body "gone".
  server.reply("/v0/net", 404, "");
  server.reply("/v0/rtc/ice", 404, "gone");
  EXPECT_EQ(runTask(link->networkSettings("mt")).error(), ServerLinkError::http(404, "gone"));

  // The second path still answers 404 "gone", so a fallback would show up as that failure instead
  // of a decoding error.
  server.reply("/v0/net", 200, R"({"iceServers":[{}]})");
  EXPECT_EQ(runTask(link->networkSettings("mt")).error().kind, Kind::decoding);
}

TEST_F(ServerLinkHttpTest, RepliesPastTheCapAreRefused) {
  // The reply is valid JSON of 5,009 bytes, so the cap of 1,000 is the one reason to refuse it.
  auto small = linkTo(server.baseURL(), server.caFile(), with([](auto& c) { c.maxReplyBytes = 1000; }));
  server.reply("/v0/me", 200, R"({"id":")" + std::string(5000, 'a') + R"("})");
  const auto id = runTask(small->accountID("t"));
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error().kind, Kind::tooLarge);
}

TEST_F(ServerLinkHttpTest, AHangingServerTimesOut) {
  // Shortens the limit for a single step; the hanging path then ends the call as a transport
  // error.
  auto quick = linkTo(server.baseURL(), server.caFile(), with([](auto& c) { c.requestTimeout = std::chrono::milliseconds(300); }));
  server.hang("/v0/me");
  const auto id = runTask(quick->accountID("t"));
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error().kind, Kind::transport);
}

TEST_F(ServerLinkHttpTest, TheWholeRequestHasItsOwnLimitBesideEachStep) {
  // Each step may take 5 s, but the request as a whole only 300 ms.
  auto quick = linkTo(server.baseURL(), server.caFile(), with([](auto& c) {
    c.requestTimeout = std::chrono::seconds(5);
    c.requestDeadline = std::chrono::milliseconds(300);
  }));
  server.hang("/v0/me");
  const auto start = std::chrono::steady_clock::now();
  const auto id = runTask(quick->accountID("t"));
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error().kind, Kind::transport);
  // The bound of 4 s lies below the 5 s step limit, so passing it shows that the overall deadline
  // ended the call. The distance from 300 ms leaves room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

TEST(ServerLinkLogoutTest, AnUnreachableServerStillSignsOut) {
  // A port nobody listens on: bind one, note it, close it.
  boost::asio::io_context io;
  // Port 0 lets the system pick a free port, and closing the acceptor leaves that port without a
  // listener.
  boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const auto port = probe.local_endpoint().port();
  probe.close();
  auto link = linkTo("https://127.0.0.1:" + std::to_string(port), "");
  runTask(link->logout("t"));
  // The same link reports a transport error here, which confirms that the logout above completed
  // although the server could not be reached.
  EXPECT_EQ(runTask(link->accountID("t")).error().kind, Kind::transport);
}

TEST(ServerLinkTlsTest, CertificatesThatDoNotCheckOutAreRefused) {
  struct Case {
    const char* name;
    AccountServerDouble::Certificate cert;
    const char* host;
    bool trustCa;
    bool accepted;
  };
  using C = AccountServerDouble::Certificate;
  // The good certificate has to match both the address and the name. Each refused case then has
  // one thing wrong: the authority, the signer, the dates or the name.
  const Case cases[] = {
      {"good, by address", C::good, "127.0.0.1", true, true},
      {"good, by name with SNI", C::good, "localhost", true, true},
      {"not in the trust store", C::good, "127.0.0.1", false, false},
      {"self-signed", C::untrusted, "localhost", true, false},
      {"expired", C::expired, "127.0.0.1", true, false},
      {"wrong host name", C::wronghost, "localhost", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh double per case gives an empty request log, which the check for no requests relies
    // on.
    AccountServerDouble server(c.cert);
    // The system store does not hold the double's authority.
    auto link = linkTo(server.baseURL(c.host), c.trustCa ? server.caFile() : "");
    server.reply("/v0/me", 200, R"({"id":"a"})");
    const auto id = runTask(link->accountID("t"));
    EXPECT_EQ(id.has_value(), c.accepted);
    // Testing id again keeps error() from being called on a result that holds a value, should a
    // refused case be accepted.
    if (!c.accepted && !id) {
      EXPECT_EQ(id.error().kind, Kind::untrustedServer) << id.error().describe();
      EXPECT_FALSE(id.error().detail.empty());
      // The handshake has to fail before any HTTP is sent, so the bearer token never reaches a
      // server that did not prove itself.
      EXPECT_TRUE(server.requests().empty());
    }
  }
}

TEST(ServerLinkAddressTest, PlainHttpOnlyForLoopbackInDevelopment) {
  struct Case {
    const char* url;
    bool development;
    bool refusedBeforeSending;
  };
  const Case cases[] = {
      {"http://192.0.2.1:80", true, true},
      {"http://example.org", true, true},
      {"http://127.0.0.1:9", false, true},
      {"http://[::1]:9", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto link = linkTo(c.url, "", with([&](auto& k) { k.developmentBuild = c.development; }));
    const auto id = runTask(link->accountID("t"));
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error().kind, Kind::insecureAddress);
  }
  boost::asio::io_context io;
  // These addresses fail at creation, before any call: a scheme other than HTTP, a missing host,
  // and a port above 65535.
  EXPECT_FALSE(ServerLink::create(io.get_executor(), "ftp://x", true, {}).has_value());
  EXPECT_FALSE(ServerLink::create(io.get_executor(), "https://", true, {}).has_value());
  EXPECT_FALSE(ServerLink::create(io.get_executor(), "https://h:99999", true, {}).has_value());
}

TEST(ServerLinkRegistrationTest, JsonFormKeepsItsOrderAndNeedsBothStrings) {
  // Writing has a fixed key order, while reading accepts the keys in either order.
  EXPECT_EQ((ServerLink::Registration{"m", "t"}).toJson(), R"({"macID":"m","macToken":"t"})");
  EXPECT_EQ(ServerLink::Registration::fromJson(R"({"macToken":"t","macID":"m"})"),
            (ServerLink::Registration{"m", "t"}));
  EXPECT_FALSE(ServerLink::Registration::fromJson(R"({"macID":"m"})").has_value());
  EXPECT_FALSE(ServerLink::Registration::fromJson(R"({"macID":"m","macToken":1})").has_value());
}

}  // namespace
}  // namespace halvern::halvern_host::server

namespace halvern::halvern_host::server {
namespace {

// Separates a connection that was lost from a server that could not be reached in the first place.
// Resets, aborts and broken pipes count as lost, together with a network that is down; a refusal,
// an unknown host or a time-out is a transport error.
TEST(ServerLinkErrorTest, ALostNetworkIsOfflineAndAnAbsentServerIsNot) {
  namespace e = boost::asio::error;
  struct Case {
    boost::system::error_code ec;
    ServerLinkError::Kind kind;
  };
  for (const auto& c : {Case{e::network_down, Kind::offline}, Case{e::network_unreachable, Kind::offline},
                        Case{e::network_reset, Kind::offline}, Case{e::connection_reset, Kind::offline},
                        Case{e::connection_aborted, Kind::offline}, Case{e::broken_pipe, Kind::offline},
                        Case{e::connection_refused, Kind::transport}, Case{e::host_unreachable, Kind::transport},
                        Case{e::host_not_found, Kind::transport}, Case{e::timed_out, Kind::transport}}) {
    SCOPED_TRACE(c.ec.message());
    EXPECT_EQ(detail::transportError(c.ec).kind, c.kind);
  }
}

TEST(ServerLinkErrorTest, AConnectionResetUnderWayReadsAsOffline) {
  // A server that takes the connection and resets it at once (linger 0).
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  acceptor.async_accept([](const boost::system::error_code& ec, boost::asio::ip::tcp::socket socket) {
    if (ec) return;
    // With linger on and a time of zero, close sends a reset instead of the normal end of the
    // connection, which the client sees as connection_reset.
    socket.set_option(boost::asio::socket_base::linger(true, 0));
    socket.close();
  });
  auto link = linkTo("https://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()), "");
  std::optional<std::expected<std::string, ServerLinkError>> result;
  // Spawned on the context that also runs the acceptor, because both ends must advance together.
  // runTask uses a context of its own, where the accept handler would not run.
  boost::asio::co_spawn(io, link->accountID("t"), [&](std::exception_ptr, auto r) { result = std::move(r); });
  io.run_for(std::chrono::seconds(10));
  // An empty optional means the call did not finish within the 10 s, which is told apart from a
  // finished call with an error.
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->has_value());
  EXPECT_EQ(result->error().kind, Kind::offline);
}

}  // namespace
}  // namespace halvern::halvern_host::server
