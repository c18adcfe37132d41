// The upkeep of the Mac's registration: renewal, upgrade, hardware-id hand-over.

#include "HalvernHost/server/MacRenewal.hpp"
#include "HostControl/detail/RawValue.hpp"
#include "agent/account/AccountService.hpp"

namespace halvern::agent::account {

namespace MacRenewal = halvern_host::server::MacRenewal;

namespace {
std::unexpected<AccountError> fail(AccountError e) { return std::unexpected(std::move(e)); }
// Log lines carry the mapped failure's name, so the text of a server response does not end up in
// them.
std::string_view nameOf(ControlFailure f) { return host_control::rawValue(f); }
}  // namespace

// One full renewal: ask for a nonce, sign it together with the Mac id, and exchange the signature
// for a new token. Each call asks for its own nonce, so a repeated attempt does not reuse the
// earlier one.
AccountTask<std::string> AccountService::renewStep(ServerLink::Registration registration,
                                                   trust_crypto::Ed25519PrivateKey key,
                                                   std::optional<std::string> hardwareID) {
  auto nonce = co_await api_->challenge(registration.macID);
  if (!nonce) co_return fail(AccountError{std::move(nonce.error())});
  auto signature = MacRenewal::signature(registration.macID, *nonce, key);
  // Reported as a vault error, which is neither a bad request nor a session refusal, so neither
  // retry above this step runs for it.
  if (!signature) co_return fail(AccountError{VaultError{VaultError::Kind::signing, {}}});
  // Named, not a temporary inside the co_await: g++ 12 destroys such
  // temporaries twice.
  ServerLink::RenewalBody body{*nonce, *signature, std::move(hardwareID)};
  std::string macID = registration.macID;
  auto token = co_await api_->renew(std::move(macID), std::move(body));
  if (!token) co_return fail(AccountError{std::move(token.error())});
  co_return std::move(*token);
}

// The same fallback as in registerWithHardwareID. A 401 passes straight through, because
// renewToken has its own retry for that.
AccountTask<AccountService::Attempted<std::string>> AccountService::renewWithHardwareID(
    ServerLink::Registration registration, trust_crypto::Ed25519PrivateKey key) {
  const std::optional<std::string> h = hardwareID_ ? hardwareID_() : std::nullopt;
  auto first = co_await renewStep(registration, key, h);
  if (first) co_return Attempted<std::string>{std::move(*first), h};
  if (!h || !isBadRequest(first.error())) co_return fail(std::move(first.error()));
  log_.info("server refused the hardware id: trying once without it");
  auto second = co_await renewStep(registration, key, std::nullopt);
  if (!second) co_return fail(std::move(second.error()));
  co_return Attempted<std::string>{std::move(*second), std::nullopt};
}

// A missing registration is reported as a 401, so callers treat it like a refusal by the server. A
// vault that cannot be read keeps its own error, since the registration may still be there.
AccountTask<ServerLink::Registration> AccountService::storedRegistrationOr401() {
  auto r = vault_->storedRegistration();
  if (!r) co_return fail(AccountError{std::move(r.error())});
  if (!*r) co_return fail(AccountError::http(401));
  co_return std::move(**r);
}

AccountTask<std::optional<std::string>> AccountService::renewToken() {
  auto registration = co_await storedRegistrationOr401();
  if (!registration) co_return fail(std::move(registration.error()));
  auto key = vault_->existingMacSigningKey();
  if (!key) co_return fail(AccountError{std::move(key.error())});
  // A registration without its key cannot answer a challenge, so this too counts as a refusal. No
  // new key is asked for here, as the server would not know it.
  if (!*key) co_return fail(AccountError::http(401));
  auto renewed = co_await renewWithHardwareID(*registration, **key);
  // One 401 is not taken as final. Since each round may also fall back to sending no hardware id,
  // a call makes at most 2 x 2 = 4 renewal attempts. The second result replaces the first,
  // whatever it is.
  if (!renewed && isSessionRefusal(renewed.error())) {
    log_.error("token renewal refused once: trying a fresh challenge");
    renewed = co_await renewWithHardwareID(*registration, **key);
  }
  if (!renewed) co_return fail(std::move(renewed.error()));
  if (auto s = vault_->save(ServerLink::Registration{registration->macID, renewed->value}); !s) {
    co_return fail(AccountError{std::move(s.error())});
  }
  // The new token is already stored, so a failure to record the id does not undo the renewal;
  // handOverHardwareID will simply find the id still unrecorded.
  if (renewed->accepted) (void)vault_->saveAcceptedHardwareID(*renewed->accepted);
  co_return renewed->accepted;
}

// Works only for an account that still holds a token, and the token's absence afterwards marks the
// upgrade as done. On failure there is no logout, because a later try needs the same session.
boost::asio::awaitable<AccountService::UpgradeOutcome> AccountService::upgradeIdentity(MacIdentity identity) {
  auto stored = vault_->storedAccount();
  if (!stored || !*stored || !(*stored)->token) co_return UpgradeOutcome::notNeeded;
  const StoredAccount account = **stored;
  const std::string token = *account.token;
  auto upgraded = co_await upgradeSteps(account, std::move(identity));
  if (!upgraded) {
    log_.error("registering the mac key failed: {}", nameOf(failure(upgraded.error())));
    if (isMacIdentityChange(upgraded.error())) {
      (void)vault_->discardIdentity();
      co_return UpgradeOutcome::identityChanged;
    }
    // A 401 means the stored session is no longer accepted. Other failures, such as being offline,
    // are deferred so that the upgrade can be tried again.
    co_return isSessionRefusal(upgraded.error()) ? UpgradeOutcome::refused : UpgradeOutcome::deferred;
  }
  // The vault no longer holds the token by now, hence the copy taken above. Logging out earlier
  // would leave a dead token stored if a later step failed.
  co_await api_->logout(token);
  log_.info("mac key registered; account session handed back");
  co_return UpgradeOutcome::upgraded;
}

// The account must hold a token; upgradeIdentity checks this before calling.
AccountTask<void> AccountService::upgradeSteps(StoredAccount account, MacIdentity identity) {
  const std::string token = *account.token;
  std::string id;
  if (account.id) {
    id = *account.id;
  } else {
    // The id has to be learned now: once the account is saved without its token, accountID() can
    // no longer ask for it.
    auto learned = co_await api_->accountID(token);
    if (!learned) co_return fail(AccountError{std::move(learned.error())});
    id = *learned;  // an empty id is taken as it is
  }
  auto ring = co_await fetchKeyring();
  if (!ring) co_return fail(std::move(ring.error()));
  auto key = vault_->macSigningKey();
  if (!key) co_return fail(AccountError{std::move(key.error())});
  auto attempt = co_await registerWithHardwareID(token, std::move(identity), std::move(*key));
  if (!attempt) co_return fail(std::move(attempt.error()));
  if (auto s = vault_->save(*ring); !s) co_return fail(AccountError{std::move(s.error())});
  // Stores the registration and drops the account token in one call, which is what keeps
  // upgradeIdentity from running again.
  if (auto s = vault_->save(StoredAccount{account.email, std::nullopt, id}, attempt->value); !s) {
    co_return fail(AccountError{std::move(s.error())});
  }
  if (attempt->accepted) (void)vault_->saveAcceptedHardwareID(*attempt->accepted);
  co_return std::expected<void, AccountError>{};
}

// Offers the hardware id to the server by way of an ordinary token renewal. An account that still
// holds a token is left to the upgrade, which sends the id with its registration.
boost::asio::awaitable<AccountService::HardwareIDHandover> AccountService::handOverHardwareID() {
  const std::optional<std::string> h = hardwareID_ ? hardwareID_() : std::nullopt;
  if (!h) co_return HardwareIDHandover::notNeeded;
  if (vault_->acceptedHardwareID() == h) co_return HardwareIDHandover::notNeeded;
  if (auto a = vault_->account(); a && a->token) co_return HardwareIDHandover::notNow;
  {
    std::lock_guard lock(handOverLock_);
    // The flag is set after the checks above, so their early exits do not use up the single try.
    // The lock ends with this block because a mutex must not stay held across a co_await, where
    // the coroutine may resume on another thread.
    if (std::exchange(handOverTried_, true)) co_return HardwareIDHandover::notNow;
  }
  auto accepted = co_await renewToken();
  if (!accepted) {
    log_.error("handing the hardware id over failed: {}", nameOf(failure(accepted.error())));
    co_return HardwareIDHandover::notNow;
  }
  // A successful renewal is not enough: if the server refused id "A" and took the request without
  // it, accepted is none and differs from "A".
  if (*accepted == h) co_return HardwareIDHandover::accepted;
  log_.info("the server did not take the hardware id: asking again next launch");
  co_return HardwareIDHandover::notNow;
}

// Brings the registration up to date by the upgrade if an account token is stored, otherwise by
// renewal, and then reads the result back from the vault.
AccountTask<ServerLink::Registration> AccountService::renewRegistration(MacIdentity identity) {
  auto stored = vault_->storedAccount();
  if (stored && *stored && (*stored)->token) {
    switch (co_await upgradeIdentity(std::move(identity))) {
      case UpgradeOutcome::notNeeded:
      case UpgradeOutcome::upgraded: break;
      case UpgradeOutcome::refused:
      case UpgradeOutcome::identityChanged: co_return fail(AccountError::http(401));
      // The 503 stands for "try later": it is no session refusal, and failure() maps it to
      // serverUnreachable.
      case UpgradeOutcome::deferred: co_return fail(AccountError::http(503));
    }
  } else {
    auto renewed = co_await renewToken();
    if (!renewed) co_return fail(std::move(renewed.error()));
  }
  co_return co_await storedRegistrationOr401();
}

}  // namespace halvern::agent::account
