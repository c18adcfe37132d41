/*
 * Sends each secret call to the primary store and turns to the fallback when the primary reports
 * that it cannot be used. All primary calls go through attempt(), which reads and updates the one
 * shared flag, primaryUsable_: unset at first, then true or false. read(), write() and remove()
 * also tidy the fallback, so an item does not live on in both stores, while readOwn() settles the
 * flag first and then reads from one store.
 */
#include "agent/account/HostSecretStore.hpp"

namespace halvern::agent::account {

namespace {
struct Unit {};
constexpr const char* kProbe = "usability-probe";
}  // namespace

HostSecretStore::HostSecretStore(std::shared_ptr<SecretStore> primary, std::shared_ptr<SecretStore> legacy,
                                 std::shared_ptr<base::LogSink> logSink)
    : primary_(std::move(primary)), legacy_(std::move(legacy)), log_("vault", std::move(logSink)) {}

std::optional<bool> HostSecretStore::usesDataProtection() const {
  std::lock_guard lock(lock_);
  return primaryUsable_;
}

void HostSecretStore::markUnusable() {
  std::optional<bool> previous;
  {
    std::lock_guard lock(lock_);
    previous = primaryUsable_;
    primaryUsable_ = false;
  }
  // This tests for an unset flag, not for false. Reading and setting it under one lock lets a
  // single thread log when several fail together.
  if (!previous) {
    log_.error("secret service unavailable: using the owner-only file store, which is not encrypted at rest");
  }
}

template <typename T, typename Op>
std::expected<HostSecretStore::Attempt<T>, SecretStoreError> HostSecretStore::attempt(Op&& op, bool marking) {
  {
    std::lock_guard lock(lock_);
    // An unset optional does not equal false, so an unknown state still tries the primary.
    if (primaryUsable_ == false) return Attempt<T>{Outcome::primaryUnusable, {}};
  }
  auto result = op(*primary_);
  if (result) {
    // Plain reads pass false here: their success leaves the flag unset, and readOwn() will still
    // probe.
    if (marking) {
      std::lock_guard lock(lock_);
      primaryUsable_ = true;
    }
    if constexpr (std::is_same_v<T, Unit>) {
      return Attempt<T>{Outcome::done, {}};
    } else {
      return Attempt<T>{Outcome::done, std::move(*result)};
    }
  }
  // Only this status diverts to the fallback. Other errors go to the caller and leave the flag
  // alone.
  if (result.error().status == SecretStoreError::missingEntitlement) {
    markUnusable();
    return Attempt<T>{Outcome::primaryUnusable, {}};
  }
  return std::unexpected(result.error());
}

std::expected<std::optional<Bytes>, SecretStoreError> HostSecretStore::read(const std::string& name) {
  auto first = attempt<std::optional<Bytes>>([&](SecretStore& s) { return s.read(name); }, false);
  if (!first) return std::unexpected(first.error());
  if (first->outcome == Outcome::done && first->value) return std::move(first->value);
  auto old = legacy_->read(name);
  if (!old) return std::unexpected(old.error());
  if (!*old) return std::optional<Bytes>{};
  const Bytes bytes = std::move(**old);
  // The new copy is written before the old one is removed, so a failed write loses nothing.
  auto moved = attempt<Unit>(
      [&](SecretStore& s) -> std::expected<Unit, SecretStoreError> {
        if (auto w = s.write(bytes, name); !w) return std::unexpected(w.error());
        return Unit{};
      },
      true);
  if (!moved) return std::unexpected(moved.error());
  // If the primary became unusable meanwhile, the fallback keeps its copy and the caller still
  // gets the bytes.
  if (moved->outcome == Outcome::done) {
    (void)legacy_->remove(name);
    log_.info("moved a secret to the data protection keychain");
  }
  return std::optional<Bytes>{bytes};
}

std::expected<void, SecretStoreError> HostSecretStore::write(ByteView bytes, const std::string& name) {
  auto done = attempt<Unit>(
      [&](SecretStore& s) -> std::expected<Unit, SecretStoreError> {
        if (auto w = s.write(bytes, name); !w) return std::unexpected(w.error());
        return Unit{};
      },
      true);
  if (!done) return std::unexpected(done.error());
  if (done->outcome == Outcome::primaryUnusable) return legacy_->write(bytes, name);
  (void)legacy_->remove(name);  // no stale copy stays behind
  return {};
}

// Both stores are asked, because read() would find a copy left in the fallback and move it back.
std::expected<void, SecretStoreError> HostSecretStore::remove(const std::string& name) {
  auto done = attempt<Unit>(
      [&](SecretStore& s) -> std::expected<Unit, SecretStoreError> {
        if (auto r = s.remove(name); !r) return std::unexpected(r.error());
        return Unit{};
      },
      true);
  if (!done) return std::unexpected(done.error());
  auto old = legacy_->remove(name);
  if (done->outcome == Outcome::primaryUnusable) return old;
  return {};
}

std::expected<std::optional<Bytes>, SecretStoreError> HostSecretStore::readOwn(const std::string& name) {
  // `!` asks whether the flag is unset, so a known false skips the probe as well.
  if (!usesDataProtection()) {
    auto probe = attempt<Unit>(
        [&](SecretStore& s) -> std::expected<Unit, SecretStoreError> {
          if (auto r = s.remove(kProbe); !r) return std::unexpected(r.error());
          return Unit{};
        },
        true);
    if (!probe) return std::unexpected(probe.error());
  }
  auto first = attempt<std::optional<Bytes>>([&](SecretStore& s) { return s.read(name); }, false);
  if (!first) return std::unexpected(first.error());
  // A usable primary without the item gives an empty result, even if the fallback holds one.
  if (first->outcome == Outcome::primaryUnusable) return legacy_->read(name);
  return std::move(first->value);
}

}  // namespace halvern::agent::account
