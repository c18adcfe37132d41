// The account service against the account-server double: real HTTPS, real
// Ed25519 renewal signatures checked by the double.
#include "agent/account/AccountService.hpp"

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include "HalvernHost/server/MacRenewal.hpp"
#include "agent/account/InMemorySecretStore.hpp"
#include "test-support/AccountServerDouble.hpp"
#include "test-support/RunTask.hpp"
#include "trust-crypto/SecureRandom.hpp"

namespace halvern::agent::account {
namespace {

using test_support::AccountServerDouble;
using Upgrade = AccountService::UpgradeOutcome;
using Handover = AccountService::HardwareIDHandover;

using test_support::runTask;

// The three values reach the server as name, model and hostID of the registration, and the first
// also as the login's deviceName.
const MacIdentity kIdentity{"Studio Mac", "Mac14,13", "ab12cd34"};
constexpr const char* kEmail = "owner@example.com";
constexpr const char* kPassword = "correct horse";

// Members are initialised in the order written, and later ones use earlier ones: the vault needs
// the store, the link needs the server's address, and the service needs the link, the vault and
// the logs. Moving them can break construction.
class AccountServiceTest : public ::testing::Test {
 protected:
  AccountServerDouble server;
  // Shared with the vault, so a test can look at single items and make chosen reads fail beneath
  // it.
  std::shared_ptr<InMemorySecretStore> store = std::make_shared<InMemorySecretStore>();
  std::shared_ptr<HostVault> vault = std::make_shared<HostVault>(
      store, [] { return trust_crypto::secureRandomBytes(32); }, [] { return std::nullopt; });
  std::shared_ptr<base::CapturingLogSink> logs = std::make_shared<base::CapturingLogSink>();
  // The service asks for this through a callback, so a test can change or clear it after the
  // service was made.
  std::optional<std::string> hardwareID = "HW-1";
  std::shared_ptr<ServerLink> link = makeLink(server.baseURL());
  std::shared_ptr<AccountService> service = makeService(link);

  void SetUp() override {
    // A fatal failure here also skips the test body, so no test runs against a double that has no
    // port.
    ASSERT_NE(server.port(), 0);
    server.addAccount(kEmail, kPassword, "acct-1");
  }

  std::shared_ptr<ServerLink> makeLink(const std::string& url) {
    static boost::asio::io_context unused;  // HTTP calls run on the caller's executor
    ServerLink::Config config;
    // Lets the link accept the double's certificate without switching TLS checks off.
    config.trustedAuthorities = server.caFile();
    auto made = ServerLink::create(unused.get_executor(), url, true, std::move(config));
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value. A
    // failed creation is reported and gives null.
    EXPECT_TRUE(made.has_value());
    return made ? *made : nullptr;
  }
  // Services made here share the fixture's vault and logs but are separate objects, which is how
  // tests get a fresh run over the same stored state.
  std::shared_ptr<AccountService> makeService(std::shared_ptr<ServerLink> l) {
    return std::make_shared<AccountService>(std::make_shared<ServerLinkAccountAPI>(std::move(l)), vault,
                                            "sha-256 AA:BB", [this] { return hardwareID; }, logs);
  }
  std::expected<StoredAccount, ControlFailure> signIn(std::string email = kEmail, std::string password = kPassword) {
    return runTask(service->signIn(std::move(email), std::move(password), kIdentity));
  }
  // The requests the double saw to this path, in order.
  std::vector<base::Json> requestsTo(const std::string& path) {
    std::vector<base::Json> out;
    for (auto& r : server.requests()) {
      // The whole path must match: "/v0/macs" does not count "/v0/macs/<id>/renew".
      if (r["path"] == path) out.push_back(r);
    }
    return out;
  }
  // A failed read makes value() throw, so failingReads must not list the item when this is called.
  [[nodiscard]] bool has(const std::string& item) { return store->read(item).value().has_value(); }
  // An account that still holds an account token, as older Macs do.
  std::string storeTokenAccount(std::optional<std::string> id) {
    // Goes through the link and not the service, so the session is not handed back and its token
    // stays usable. The double records this as one login without a logout.
    const AccountLogin login = runTask(link->signIn(kEmail, kPassword, std::nullopt)).value();
    EXPECT_TRUE(vault->save(StoredAccount{kEmail, login.token, std::move(id)}));
    return login.token;
  }
};

TEST_F(AccountServiceTest, SignInRegistersWithTheMacKeyAndHandsTheSessionBack) {
  // The surrounding blanks, tab and newline must be gone both from the stored account and from the
  // login request.
  const auto account = signIn(" \towner@example.com \n", kPassword);
  ASSERT_TRUE(account) << static_cast<int>(account.error());
  // No token is kept: the session served the registration and was returned, while the account id
  // stays.
  EXPECT_EQ(*account, (StoredAccount{kEmail, std::nullopt, "acct-1"}));
  EXPECT_EQ(vault->account(), *account);
  EXPECT_FALSE(service->holdsAccountToken());
  EXPECT_EQ(vault->storedKeyring().kind, HostVault::StoredKeyringCase::pinned);
  EXPECT_EQ(vault->acceptedHardwareID(), "HW-1");

  const auto registered = requestsTo("/v0/macs");
  ASSERT_EQ(registered.size(), 1u);
  const auto body = base::Json::parse(registered[0]["body"].get<std::string>());
  const auto macKey = vault->existingMacSigningKey().value();
  ASSERT_TRUE(macKey);
  // Compares the whole body, so an unexpected extra field fails as well as a missing one.
  EXPECT_EQ(body, (base::Json{{"name", "Studio Mac"}, {"model", "Mac14,13"}, {"hostID", "ab12cd34"},
                              {"macKey", halvern_host::server::MacRenewal::publicKey(*macKey)},
                              {"dtlsFingerprint", "sha-256 AA:BB"}, {"hardwareID", "HW-1"}}));
  const auto login = base::Json::parse(requestsTo("/v0/auth/login").at(0)["body"].get<std::string>());
  EXPECT_EQ(login["email"], kEmail);
  EXPECT_EQ(login["deviceName"], "Studio Mac");
  EXPECT_EQ(requestsTo("/v0/auth/logout").size(), 1u);

  // The Mac key renews the registration: the double checks the signature.
  const auto before = vault->registration().value();
  const auto renewed = runTask(service->renewRegistration(kIdentity));
  ASSERT_TRUE(renewed) << renewed.error().describe();
  EXPECT_EQ(renewed->macID, before.macID);
  EXPECT_NE(renewed->macToken, before.macToken);
  EXPECT_EQ(vault->registration(), *renewed);

  // The account stored by the first sign-in blocks a second one.
  EXPECT_EQ(signIn().error(), ControlFailure::alreadySignedIn);
}

TEST_F(AccountServiceTest, InputAndVaultChecksComeBeforeTheServer) {
  // Blank once trimmed, so it counts as no address.
  EXPECT_EQ(signIn(" \n", kPassword).error(), ControlFailure::invalid);
  EXPECT_EQ(signIn(kEmail, "").error(), ControlFailure::invalid);
  // With failure unset, the listed name fails with -25308, which is the number expected in the
  // log.
  store->failingReads = {"account"};
  EXPECT_EQ(signIn().error(), ControlFailure::internalError);
  EXPECT_EQ(logs->messages("account"), std::vector<std::string>{"vault unreadable at sign-in: keychain(-25308)"});
  // Covers the three attempts above: none of them reached the double.
  EXPECT_TRUE(server.requests().empty());
  // A password of spaces is a password, sent unchanged.
  store->failingReads.clear();
  EXPECT_EQ(signIn(kEmail, "   ").error(), ControlFailure::invalidCredentials);
  EXPECT_EQ(base::Json::parse(requestsTo("/v0/auth/login").at(0)["body"].get<std::string>())["password"], "   ");
}

// Each row forces one answer to the login and checks the failure that sign-in reports for it.
TEST_F(AccountServiceTest, LoginRefusalsMapToControlFailures) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    ControlFailure want;
  };
  // Rows with a known error code are judged by it: rate_limited under status 500 still gives
  // rateLimited. Rows without readable JSON fall back to the status, so a bare 429 gives
  // rateLimited and a 503 with HTML gives serverUnreachable.
  const Case cases[] = {
      {"bad credentials", 401, R"({"error":"invalid_credentials"})", ControlFailure::invalidCredentials},
      {"weak password", 400, R"({"error":"weak_password"})", ControlFailure::invalid},
      // The code wins over the status.
      {"rate limited code", 500, R"({"error":"rate_limited"})", ControlFailure::rateLimited},
      {"not json", 503, "<html>busy</html>", ControlFailure::serverUnreachable},
      {"429 without body", 429, "", ControlFailure::rateLimited},
      {"mac limit", 403, R"({"error":"mac_limit"})", ControlFailure::macLimit},
      {"415", 415, "", ControlFailure::invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.force("/v0/auth/login", c.status, c.body);
    EXPECT_EQ(signIn().error(), c.want);
    // Not even a Mac key may exist after a refused login, so the key has to be made later than the
    // login.
    EXPECT_TRUE(store->keys().empty());
  }
}

TEST_F(AccountServiceTest, FailuresAfterTheLoginHandTheSessionBackAndClear) {
  // An untrustworthy key list.
  server.reply("/v0/keys/ticket", 200, R"({"keys":[]})");
  // The login itself succeeded, so there is a session to return, and the single logout below shows
  // that it was.
  EXPECT_EQ(signIn().error(), ControlFailure::serverUnreachable);
  EXPECT_EQ(requestsTo("/v0/auth/logout").size(), 1u);
  EXPECT_FALSE(has("account"));
  EXPECT_FALSE(has("ticket-keys"));
}

TEST_F(AccountServiceTest, AnotherIdentityOfThisMacDiscardsTheSeal) {
  // Planted so that its removal can be seen; sign-in would otherwise have no seal to discard.
  ASSERT_TRUE(store->write(Bytes(64, 1), "identity-seal"));
  server.force("/v0/macs", 409, R"({"error":"mac_identity_changed"})");
  EXPECT_EQ(signIn().error(), ControlFailure::macIdentityChanged);
  EXPECT_FALSE(has("identity-seal"));
  EXPECT_FALSE(has("account"));
  EXPECT_TRUE(has("mac-key"));  // made before the registration, kept
  EXPECT_EQ(requestsTo("/v0/auth/logout").size(), 1u);
  // The general mapping gives serverUnreachable for the very same answer. The special outcome
  // therefore belongs to the registration step and must not be expected from failure().
  EXPECT_EQ(AccountService::failure(AccountError::http(409, R"({"error":"mac_identity_changed"})")),
            ControlFailure::serverUnreachable);
}

// Calls the mapping directly, without a server: the kind decides, since both errors carry the same
// text.
TEST(AccountFailureTest, ALostNetworkIsOfflineAndOtherTransportFailuresAreAnUnreachableServer) {
  using Kind = ServerLinkError::Kind;
  EXPECT_EQ(AccountService::failure({ServerLinkError::of(Kind::offline, "x")}), ControlFailure::offline);
  EXPECT_EQ(AccountService::failure({ServerLinkError::of(Kind::transport, "x")}), ControlFailure::serverUnreachable);
}

TEST_F(AccountServiceTest, ABadRequestIsRetriedOnceWithoutTheHardwareID) {
  // Forces one answer, so the second registration gets the double's ordinary reply.
  server.force("/v0/macs", 400, R"({"error":"bad_request"})");
  ASSERT_TRUE(signIn());
  const auto registered = requestsTo("/v0/macs");
  ASSERT_EQ(registered.size(), 2u);
  EXPECT_FALSE(base::Json::parse(registered[1]["body"].get<std::string>()).contains("hardwareID"));
  // The registration succeeded without the id, so it must not be recorded as accepted; a later
  // hand-over would otherwise see nothing to do.
  EXPECT_FALSE(has("accepted-hardware-id"));
  EXPECT_EQ(logs->messages("account"),
            std::vector<std::string>{"server refused the hardware id: trying once without it"});
}

TEST_F(AccountServiceTest, OtherBadRequestsAndNoHardwareIDAreNotRetried) {
  // The same status 400 as in the retry case but another code: the code decides, and one request
  // is all that is sent.
  server.force("/v0/macs", 400, R"({"error":"name_too_long"})");
  EXPECT_EQ(signIn().error(), ControlFailure::invalid);
  EXPECT_EQ(requestsTo("/v0/macs").size(), 1u);
  hardwareID.reset();
  ASSERT_TRUE(signIn());
  // Takes the last request because the refused attempt above is still in the double's record.
  EXPECT_FALSE(base::Json::parse(requestsTo("/v0/macs").back()["body"].get<std::string>()).contains("hardwareID"));
  EXPECT_FALSE(has("accepted-hardware-id"));
}

// The first call asks the server and stores the answer; the second is served from the vault, so
// the count for "/v0/me" stays at 1.
TEST_F(AccountServiceTest, AccountIDIsLearnedOnceFromTheToken) {
  storeTokenAccount(std::nullopt);
  EXPECT_EQ(runTask(service->accountID()), "acct-1");
  EXPECT_EQ(vault->account()->id, "acct-1");
  EXPECT_EQ(requestsTo("/v0/me").size(), 1u);
  EXPECT_EQ(runTask(service->accountID()), "acct-1");
  EXPECT_EQ(requestsTo("/v0/me").size(), 1u);
  // An empty answer stores nothing.
  ASSERT_TRUE(vault->save(StoredAccount{kEmail, "tok", std::nullopt}));
  server.reply("/v0/me", 200, R"({"id":""})");
  // An empty id has to come back as none and must not be saved, or it would pass for a learned id
  // from then on.
  EXPECT_EQ(runTask(service->accountID()), std::nullopt);
  EXPECT_EQ(vault->account()->id, std::nullopt);
}

TEST_F(AccountServiceTest, SignOutClearsEvenWithoutAServer) {
  ASSERT_TRUE(signIn());
  // Shares the vault with the first service but points to a port where no server is expected to
  // answer.
  auto unreachable = makeService(makeLink("https://127.0.0.1:1"));
  // Sign-in leaves no token behind, so one is put back to give sign-out a session it would want to
  // return.
  ASSERT_TRUE(vault->save(StoredAccount{kEmail, "tok", "acct-1"}));
  runTask(unreachable->signOut());
  EXPECT_FALSE(has("account"));
  EXPECT_FALSE(has("registration"));
  // The key outlives the account: signing out ends the registration, not the identity of the Mac.
  EXPECT_TRUE(has("mac-key"));
  // An unreadable vault still clears.
  ASSERT_TRUE(vault->save(StoredAccount{kEmail, std::nullopt, std::nullopt}));
  // Affects reads alone; with failure unset, removals still go through, which is what lets
  // sign-out clear an account it cannot read.
  store->failingReads = {"account"};
  runTask(service->signOut());
  // Needed before has(), which throws when its read fails.
  store->failingReads.clear();
  EXPECT_FALSE(has("account"));
}

TEST_F(AccountServiceTest, UpgradeMovesATokenAccountToTheMacKey) {
  // With no account stored there is nothing to move, and no request may be made to find that out.
  EXPECT_EQ(runTask(service->upgradeIdentity(kIdentity)), Upgrade::notNeeded);
  EXPECT_TRUE(server.requests().empty());
  storeTokenAccount(std::nullopt);
  EXPECT_EQ(runTask(service->upgradeIdentity(kIdentity)), Upgrade::upgraded);
  // The account was stored without an id, so the upgrade must have learned it before giving up the
  // token.
  EXPECT_EQ(vault->account(), (StoredAccount{kEmail, std::nullopt, "acct-1"}));
  EXPECT_TRUE(vault->registration());
  // Exactly one session is returned: the one storeTokenAccount opened, as that helper does not log
  // out itself.
  EXPECT_EQ(requestsTo("/v0/auth/logout").size(), 1u);
  EXPECT_EQ(logs->messages("account").back(), "mac key registered; account session handed back");
  // Renewal now works with the Mac key.
  EXPECT_TRUE(runTask(service->renewRegistration(kIdentity)));
}

// Whatever the reason for the failure, the token must survive, because it is what a later attempt
// would use.
TEST_F(AccountServiceTest, FailedUpgradesKeepTheToken) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    Upgrade want;
    // False just for the changed identity; a refusal or server trouble says nothing against the
    // seal.
    bool sealKept;
  };
  const Case cases[] = {
      {"refused", 401, R"({"error":"unauthorized"})", Upgrade::refused, true},
      {"identity changed", 409, R"({"error":"mac_identity_changed"})", Upgrade::identityChanged, false},
      {"server trouble", 503, "", Upgrade::deferred, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each round, since the round with the changed identity removes it.
    ASSERT_TRUE(store->write(Bytes(64, 1), "identity-seal"));
    storeTokenAccount("acct-1");
    server.force("/v0/macs", c.status, c.body);
    EXPECT_EQ(runTask(service->upgradeIdentity(kIdentity)), c.want);
    EXPECT_TRUE(vault->account()->token);
    EXPECT_EQ(has("identity-seal"), c.sealKept);
  }
  // Deferred upgrades fail a renewal with 503, which is not a refusal.
  server.force("/v0/macs", 503);
  // The last round left an account with a token, so this renewal goes by way of registration and
  // meets the 503 forced there.
  const auto renewed = runTask(service->renewRegistration(kIdentity));
  ASSERT_FALSE(renewed);
  EXPECT_TRUE(renewed.error().server()->isHttp(503));
  // A 503 must not count as a refusal, or a passing server fault would look like a lost session.
  EXPECT_FALSE(AccountService::isSessionRefusal(renewed.error()));
}

TEST_F(AccountServiceTest, RenewalRetriesARefusalOnceFromAFreshChallenge) {
  // Nothing stored: refused without a server call.
  auto renewed = runTask(service->renewRegistration(kIdentity));
  ASSERT_FALSE(renewed);
  EXPECT_TRUE(AccountService::isSessionRefusal(renewed.error()));
  ASSERT_TRUE(signIn());
  const std::string macID = vault->registration()->macID;
  // The id is assigned at registration, so the path can be built only after signing in.
  const std::string renewPath = "/v0/macs/" + macID + "/renew";

  // Refuses one attempt; the retry gets the ordinary answer and succeeds.
  server.force(renewPath, 401, R"({"error":"invalid_challenge"})");
  logs->clear();
  renewed = runTask(service->renewRegistration(kIdentity));
  ASSERT_TRUE(renewed);
  EXPECT_EQ(logs->messages("account"), std::vector<std::string>{"token renewal refused once: trying a fresh challenge"});
  // One challenge for each attempt: the retry must sign a new one and not send the old signature
  // again.
  EXPECT_EQ(requestsTo("/v0/macs/" + macID + "/challenge").size(), 2u);

  // Two refusals use up the first attempt and its single retry, so the error reaches the caller.
  server.force(renewPath, 401, "", 2);
  logs->clear();
  renewed = runTask(service->renewRegistration(kIdentity));
  ASSERT_FALSE(renewed);
  EXPECT_TRUE(AccountService::isSessionRefusal(renewed.error()));
  // Just the retry is logged; the second refusal is reported through the result.
  EXPECT_EQ(logs->messages("account").size(), 1u);

  // Without a Mac key: refused, no server call.
  ASSERT_TRUE(store->remove("mac-key"));
  // Counts all requests, so even fetching a challenge without a key to sign it would be noticed.
  const size_t before = server.requests().size();
  renewed = runTask(service->renewRegistration(kIdentity));
  EXPECT_TRUE(AccountService::isSessionRefusal(renewed.error()));
  EXPECT_EQ(server.requests().size(), before);
}

TEST_F(AccountServiceTest, HardwareIDIsHandedOverOncePerRun) {
  // Without a hardware id there is nothing to hand over, whether signed in or not.
  hardwareID.reset();
  EXPECT_EQ(runTask(service->handOverHardwareID()), Handover::notNeeded);
  hardwareID = "HW-1";
  ASSERT_TRUE(signIn());  // the server accepted HW-1 at registration
  EXPECT_EQ(runTask(service->handOverHardwareID()), Handover::notNeeded);

  hardwareID = "HW-2";
  ASSERT_TRUE(vault->save(StoredAccount{kEmail, "tok", "acct-1"}));
  // This answer does not use up the run's attempt: the same service hands the id over two lines
  // later, once the token is gone.
  EXPECT_EQ(runTask(service->handOverHardwareID()), Handover::notNow);  // still an account token
  ASSERT_TRUE(vault->save(StoredAccount{kEmail, std::nullopt, "acct-1"}));
  EXPECT_EQ(runTask(service->handOverHardwareID()), Handover::accepted);
  EXPECT_EQ(vault->acceptedHardwareID(), "HW-2");

  // A fresh run whose renewal had to go without the id: not now, asked again later.
  auto again = makeService(link);
  hardwareID = "HW-3";
  const std::string renewPath = "/v0/macs/" + vault->registration()->macID + "/renew";
  // Refuses the renewal that carries HW-3; the repeat without it is answered normally.
  server.force(renewPath, 400, R"({"error":"bad_request"})");
  const auto token = vault->registration()->macToken;
  logs->clear();
  EXPECT_EQ(runTask(again->handOverHardwareID()), Handover::notNow);
  // The new token shows that the renewal itself succeeded, although the accepted id stays at HW-2.
  EXPECT_NE(vault->registration()->macToken, token);
  EXPECT_EQ(vault->acceptedHardwareID(), "HW-2");
  EXPECT_EQ(logs->messages("account").back(), "the server did not take the hardware id: asking again next launch");
  const size_t before = server.requests().size();
  // The attempt for this run is spent, so the answer comes without another request.
  EXPECT_EQ(runTask(again->handOverHardwareID()), Handover::notNow);
  EXPECT_EQ(server.requests().size(), before);
}

}  // namespace
}  // namespace halvern::agent::account
