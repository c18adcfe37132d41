/*
 * Trades an account login for a registration of this Mac and sorts server and vault errors into
 * ControlFailure values. signIn checks its input and the vault, logs in, then runs
 * registerAfterLogin, which fetches the ticket keys, takes the signing key, registers, and writes
 * to the vault after that. Back in signIn the session is logged out, and the outcome decides
 * whether the accepted hardware id is saved or the account cleared. What lasts between calls sits
 * in the vault, so each operation reads it afresh. Inner steps pass AccountError upwards, and
 * signIn maps it with failure() on the way out.
 */
#include "agent/account/AccountService.hpp"

#include "HalvernHost/server/MacRenewal.hpp"
#include "HostControl/detail/RawValue.hpp"

namespace halvern::agent::account {

namespace MacRenewal = halvern_host::server::MacRenewal;
using halvern_host::server::ServerLinkFailure;
using Kind = ServerLinkError::Kind;

namespace {

// The overloads return std::unexpected rather than a whole expected, so one call serves steps with
// different value types.
std::unexpected<AccountError> fail(AccountError e) { return std::unexpected(std::move(e)); }
std::unexpected<AccountError> fail(ServerLinkError e) { return std::unexpected(AccountError{std::move(e)}); }
std::unexpected<AccountError> fail(VaultError e) { return std::unexpected(AccountError{std::move(e)}); }

// An answer that arrived but cannot be used. Its status is 0 because no HTTP status is at fault,
// and failure() turns it into serverUnreachable.
AccountError badResponse() {
  return AccountError{ServerLinkError{Kind::failure, {ServerLinkFailure::Case::badResponse, 0, {}}, {}}};
}

// The value of "error" when the body is a JSON object holding a string there.
std::optional<std::string> serverCode(const ServerLinkError& e) {
  if (e.kind != Kind::failure || e.failure.kind != ServerLinkFailure::Case::http) return std::nullopt;
  // With exceptions off, a body that is not JSON, such as an HTML error page, gives a discarded
  // value instead of throwing.
  const auto j = base::Json::parse(e.failure.body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  const auto it = j.find("error");
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// An absent code is an empty optional, which equals no string, so a bare status without the
// expected code does not match.
bool isHttp(const AccountError& e, int status, std::string_view code) {
  const ServerLinkError* s = e.server();
  return s && s->isHttp(status) && serverCode(*s) == code;
}

}  // namespace

std::string AccountError::describe() const {
  if (const auto* s = server()) return s->describe();
  return std::get<VaultError>(cause).describe();
}

AccountService::AccountService(std::shared_ptr<AccountAPI> api, std::shared_ptr<HostVault> vault,
                               std::optional<std::string> dtlsFingerprint,
                               std::function<std::optional<std::string>()> hardwareID,
                               std::shared_ptr<base::LogSink> logSink)
    : api_(std::move(api)),
      vault_(std::move(vault)),
      dtlsFingerprint_(std::move(dtlsFingerprint)),
      hardwareID_(std::move(hardwareID)),
      log_("account", std::move(logSink)) {}

// The server's error code wins over the status: a 400 whose body says "rate_limited" becomes
// rateLimited, while a 400 without a known code becomes invalid. An error that did not come from
// the server is a vault error and maps to internalError.
ControlFailure AccountService::failure(const AccountError& error) {
  const ServerLinkError* s = error.server();
  if (!s) return ControlFailure::internalError;
  switch (s->kind) {
    case Kind::failure: {
      if (s->failure.kind == ServerLinkFailure::Case::badResponse) return ControlFailure::serverUnreachable;
      const auto code = serverCode(*s);
      if (code == "invalid_credentials") return ControlFailure::invalidCredentials;
      if (code == "rate_limited") return ControlFailure::rateLimited;
      if (code == "mac_limit") return ControlFailure::macLimit;
      if (code == "bad_request" || code == "weak_password") return ControlFailure::invalid;
      // Reached when the body held no known code. Every branch returns, so control cannot run on
      // into the offline case; a 500 ends as serverUnreachable.
      switch (s->failure.status) {
        case 400: return ControlFailure::invalid;
        case 401: return ControlFailure::invalidCredentials;
        case 415: return ControlFailure::invalid;
        case 429: return ControlFailure::rateLimited;
        default: return ControlFailure::serverUnreachable;
      }
    }
    case Kind::offline: return ControlFailure::offline;
    case Kind::transport:
    case Kind::untrustedServer:
    case Kind::insecureAddress:
    case Kind::decoding:
    case Kind::tooLarge: return ControlFailure::serverUnreachable;
    case Kind::encoding: return ControlFailure::internalError;
  }
  return ControlFailure::internalError;
}

bool AccountService::isSessionRefusal(const AccountError& error) {
  const ServerLinkError* s = error.server();
  return s && s->isHttp(401);
}
bool AccountService::isBadRequest(const AccountError& error) { return isHttp(error, 400, "bad_request"); }
bool AccountService::isMacIdentityChange(const AccountError& error) {
  return isHttp(error, 409, "mac_identity_changed");
}

// Registers with the hardware id and falls back to a registration without it. The accepted field
// records which attempt succeeded, so callers store the id only if the server took it. The first
// attempt gets copies because the second may need the same token, identity and key.
AccountTask<AccountService::Attempted<ServerLink::Registration>> AccountService::registerWithHardwareID(
    std::string token, MacIdentity identity, trust_crypto::Ed25519PrivateKey key) {
  const std::optional<std::string> h = hardwareID_ ? hardwareID_() : std::nullopt;
  auto first = co_await registerStep(token, identity, key, h);
  if (first) co_return Attempted<ServerLink::Registration>{std::move(*first), h};
  // Without an id the second request would equal the first, and errors other than bad_request say
  // nothing about the id, so both cases end here.
  if (!h || !isBadRequest(first.error())) co_return fail(std::move(first.error()));
  log_.info("server refused the hardware id: trying once without it");
  auto second = co_await registerStep(token, identity, key, std::nullopt);
  if (!second) co_return fail(std::move(second.error()));
  co_return Attempted<ServerLink::Registration>{std::move(*second), std::nullopt};
}

AccountTask<ServerLink::Registration> AccountService::registerStep(std::string token, MacIdentity identity,
                                                                   trust_crypto::Ed25519PrivateKey key,
                                                                   std::optional<std::string> hardwareID) {
  ServerLink::RegistrationBody body{identity.name, identity.model, identity.hostID, MacRenewal::publicKey(key),
                                    dtlsFingerprint_, std::move(hardwareID)};
  auto r = co_await api_->registerMac(std::move(token), std::move(body));
  if (!r) co_return fail(std::move(r.error()));
  co_return std::move(*r);
}

// Fetches the ticket keys without storing them; callers save the ring once the registration has
// succeeded. A list that TicketKeyring::trusting refuses counts as a bad response.
AccountTask<TicketKeyring> AccountService::fetchKeyring() {
  auto list = co_await api_->ticketKeys();
  if (!list) co_return fail(std::move(list.error()));
  auto ring = TicketKeyring::trusting(*list);
  if (!ring) co_return fail(badResponse());
  co_return std::move(*ring);
}

// An unreadable vault looks the same as no account here. signIn reads the vault itself because it
// has to tell the two apart.
std::optional<StoredAccount> AccountService::signedInAccount() { return vault_->storedAccount().value_or(std::nullopt); }

bool AccountService::holdsAccountToken() {
  auto a = vault_->storedAccount();
  return a && *a && (*a)->token.has_value();
}

void AccountService::forgetAccount() { vault_->clearAccount(); }

boost::asio::awaitable<std::expected<StoredAccount, ControlFailure>> AccountService::signIn(std::string email,
                                                                                          std::string password,
                                                                                          MacIdentity identity) {
  static constexpr std::string_view space = " \t\n\r\v\f";
  const auto first = email.find_first_not_of(space);
  // Trims both ends: for "  ab \n" the first kept index is 2 and the last is 3, so the length is 3
  // - 2 + 1 = 2. Blank input becomes empty and is refused below. The password is not trimmed,
  // since spaces may belong to it.
  const std::string e = first == std::string::npos ? "" : email.substr(first, email.find_last_not_of(space) - first + 1);
  if (e.empty() || password.empty()) co_return std::unexpected(ControlFailure::invalid);
  auto stored = vault_->storedAccount();
  if (!stored) {
    log_.error("vault unreadable at sign-in: {}", stored.error().describe());
    co_return std::unexpected(ControlFailure::internalError);
  }
  // Checked before the login, so a refused second sign-in opens no session on the server.
  if (*stored) co_return std::unexpected(ControlFailure::alreadySignedIn);
  auto login = co_await api_->signIn(e, std::move(password), identity.name);
  if (!login) co_return std::unexpected(failure(AccountError{std::move(login.error())}));
  // An empty id is stored as none, because accountID() returns whatever id is present without
  // looking at its content.
  const std::optional<std::string> accountID =
      login->accountID.empty() ? std::nullopt : std::optional<std::string>(login->accountID);
  const StoredAccount account{e, std::nullopt, accountID};

  // Everything after the login hands the session back, whatever happens.
  auto registered = co_await registerAfterLogin(login->token, account, std::move(identity));
  // registerAfterLogin received a copy of the token, so it is still intact here. The logout comes
  // before the result is examined so that the success and failure paths share it.
  co_await api_->logout(login->token);
  if (!registered) {
    vault_->clearAccount();
    // Tested before the general mapping: failure() does not know this code and would report the
    // 409 as serverUnreachable.
    if (isMacIdentityChange(registered.error())) {
      log_.error("the account holds another identity for this Mac: making a new one");
      (void)vault_->discardIdentity();
      co_return std::unexpected(ControlFailure::macIdentityChanged);
    }
    co_return std::unexpected(failure(registered.error()));
  }
  if (*registered) (void)vault_->saveAcceptedHardwareID(**registered);
  co_return account;
}

// The order limits what a failure leaves behind. Ring and key are obtained first, so a problem
// with either stops before the server registers the Mac, and nothing fetched is saved until the
// registration exists. The account goes in last, so a ring that cannot be saved leaves no account
// stored.
AccountTask<std::optional<std::string>> AccountService::registerAfterLogin(std::string token, StoredAccount account,
                                                                           MacIdentity identity) {
  auto ring = co_await fetchKeyring();
  if (!ring) co_return fail(std::move(ring.error()));
  auto key = vault_->macSigningKey();
  if (!key) co_return fail(std::move(key.error()));
  auto attempt = co_await registerWithHardwareID(std::move(token), std::move(identity), std::move(*key));
  if (!attempt) co_return fail(std::move(attempt.error()));
  if (auto s = vault_->save(*ring); !s) co_return fail(std::move(s.error()));
  if (auto s = vault_->save(account, attempt->value); !s) co_return fail(std::move(s.error()));
  co_return attempt->accepted;
}

// An account stored by signIn has no token, so there is usually no session to end. The vault is
// cleared in either case, whatever the logout came to.
boost::asio::awaitable<void> AccountService::signOut() {
  auto stored = vault_->storedAccount();
  if (stored && *stored && (*stored)->token) co_await api_->logout(*(*stored)->token);
  vault_->clearAccount();
}

boost::asio::awaitable<std::optional<std::string>> AccountService::accountID() {
  auto stored = vault_->storedAccount();
  if (!stored || !*stored) co_return std::nullopt;
  StoredAccount account = **stored;
  if (account.id) co_return account.id;
  if (!account.token) co_return std::nullopt;
  auto id = co_await api_->accountID(*account.token);
  if (!id || id->empty()) co_return std::nullopt;
  // Written back so that the next call is answered from the vault; if the save fails, the id is
  // still returned.
  account.id = *id;
  (void)vault_->save(account);
  co_return account.id;
}

}  // namespace halvern::agent::account
