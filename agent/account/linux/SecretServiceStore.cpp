/*
 * Stores secrets through libsecret's synchronous calls. Read, write and remove take the same path:
 * lock the mutex, get the service proxy, check that the default collection is unlocked, then call
 * libsecret with a table of the two attributes. Errors from GLib pass through statusOf to become
 * the store's statuses. The mutex is held for the whole call because the three share one proxy
 * that is created on first use.
 */
#include "agent/account/linux/SecretServiceStore.hpp"

#include <libsecret/secret.h>

#include <cstdlib>

namespace halvern::agent::account {

namespace {

// Items are matched by their attributes without regard to the schema name. The entry with a null
// name ends the attribute list, and the static keeps the address valid between calls.
const SecretSchema* schema() {
  static const SecretSchema s = {"com.brellwick.halvern.Secret",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// The deleters need no null check, because unique_ptr does not call them for a null pointer.
struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct GObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
struct HashUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using HashPtr = std::unique_ptr<GHashTable, HashUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// The error must not be null. A missing owner of the bus name gives -34018, while a D-Bus error
// outside the list, such as a reply that timed out, gives -26276.
SecretStoreError statusOf(const GError* error) {
  if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) {
    return SecretStoreError::keychain(SecretStoreError::interactionNotAllowed);
  }
  // No bus, or nobody owns the Secret Service name on it.
  if (error->domain == G_IO_ERROR ||
      (error->domain == G_DBUS_ERROR &&
       (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
        error->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND || error->code == G_DBUS_ERROR_SPAWN_EXEC_FAILED ||
        error->code == G_DBUS_ERROR_FILE_NOT_FOUND || error->code == G_DBUS_ERROR_NO_SERVER ||
        error->code == G_DBUS_ERROR_DISCONNECTED))) {
    return SecretStoreError::keychain(SecretStoreError::missingEntitlement);
  }
  return SecretStoreError::keychain(SecretServiceStore::otherFailure);
}

}  // namespace

// Keeps libsecret's types out of the header. It owns one reference to the proxy, released in the
// destructor.
struct SecretServiceStore::Impl {
  std::string service;
  std::string busAddress;
  SecretService* secrets = nullptr;

  ~Impl() {
    if (secrets) g_object_unref(secrets);
  }

  // Connects on first use, so a store made while the service is away can
  // still work once it is there. The proxy is our own (not libsecret's
  // shared one); its bus is the session bus of the moment.
  std::expected<SecretService*, SecretStoreError> open() {
    if (secrets) return secrets;
    // Returns before libsecret is called, since GIO could otherwise look for a session bus by
    // other means. The address serves just as this test and is not passed on.
    if (busAddress.empty()) return std::unexpected(SecretStoreError::keychain(SecretStoreError::missingEntitlement));
    GError* raw = nullptr;
    SecretService* made = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION,
                                                   nullptr, &raw);
    if (!made) {
      ErrorPtr error(raw);
      // Covers a null result that came without an error, which statusOf could not read.
      return std::unexpected(raw ? statusOf(error.get()) : SecretStoreError::keychain(SecretServiceStore::otherFailure));
    }
    // A bus that goes away must not end the process.
    g_dbus_connection_set_exit_on_close(g_dbus_proxy_get_connection(G_DBUS_PROXY(made)), FALSE);
    // A proxy can be created although nobody owns the service name, so success above does not
    // prove that a service is running.
    gchar* owner = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(made));
    if (!owner) {
      g_object_unref(made);
      return std::unexpected(SecretStoreError::keychain(SecretStoreError::missingEntitlement));
    }
    g_free(owner);
    // Cached after the checks have passed; a failed attempt leaves the pointer null and the next
    // call tries again.
    secrets = made;
    return secrets;
  }

  // -25308 when the default collection is locked: nothing here may prompt.
  std::expected<void, SecretStoreError> requireUnlocked(SecretService* s) {
    GError* raw = nullptr;
    SecretCollection* collection =
        secret_collection_for_alias_sync(s, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw);
    if (!collection) {
      if (raw) {
        ErrorPtr error(raw);
        return std::unexpected(statusOf(error.get()));
      }
      // Null without an error means that there is no default collection.
      return std::unexpected(SecretStoreError::keychain(SecretServiceStore::otherFailure));
    }
    // The flag is copied out before the reference that keeps the collection alive is given up.
    const bool locked = secret_collection_get_locked(collection);
    g_object_unref(collection);
    if (locked) return std::unexpected(SecretStoreError::keychain(SecretStoreError::interactionNotAllowed));
    return {};
  }

  // The table borrows its strings and frees none of them, so both the service text and the
  // caller's name must outlive it. The casts just satisfy GLib's signature.
  HashPtr attributes(const std::string& name) const {
    HashPtr table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(name.c_str()));
    return table;
  }
};

SecretServiceStore::SecretServiceStore(std::string service) : impl_(std::make_unique<Impl>()) {
  impl_->service = std::move(service);
  // Read once: a store made without the variable keeps reporting -34018 even if it is set later.
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS")) impl_->busAddress = address;
}

// Defined here because unique_ptr needs the complete Impl to destroy it.
SecretServiceStore::~SecretServiceStore() = default;

std::expected<std::optional<Bytes>, SecretStoreError> SecretServiceStore::read(const std::string& name) {
  std::lock_guard lock(mutex_);
  auto s = impl_->open();
  if (!s) return std::unexpected(s.error());
  if (auto unlocked = impl_->requireUnlocked(*s); !unlocked) return std::unexpected(unlocked.error());
  GError* raw = nullptr;
  auto table = impl_->attributes(name);
  // Null can mean failure or no such item, so the error has to be looked at first.
  ValuePtr value(secret_service_lookup_sync(*s, schema(), table.get(), nullptr, &raw));
  if (raw) {
    ErrorPtr error(raw);
    return std::unexpected(statusOf(error.get()));
  }
  if (!value) return std::optional<Bytes>{};
  gsize length = 0;
  // The data belongs to value and is copied before value is released. The explicit length keeps
  // zero bytes inside a secret.
  const gchar* data = secret_value_get(value.get(), &length);
  return std::optional<Bytes>{Bytes(data, data + length)};
}

std::expected<void, SecretStoreError> SecretServiceStore::write(ByteView bytes, const std::string& name) {
  std::lock_guard lock(mutex_);
  auto s = impl_->open();
  if (!s) return std::unexpected(s.error());
  if (auto unlocked = impl_->requireUnlocked(*s); !unlocked) return std::unexpected(unlocked.error());
  auto table = impl_->attributes(name);
  // The length is passed explicitly, so libsecret does not measure the bytes as zero-ended text.
  ValuePtr value(secret_value_new(reinterpret_cast<const gchar*>(bytes.data()), static_cast<gssize>(bytes.size()),
                                  "application/octet-stream"));
  // The label is for display; lookups go by the attributes.
  const std::string label = impl_->service + " " + name;
  GError* raw = nullptr;
  // Replaces an item with the same attributes in one call.
  if (!secret_service_store_sync(*s, schema(), table.get(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(),
                                 nullptr, &raw)) {
    ErrorPtr error(raw);
    return std::unexpected(raw ? statusOf(error.get()) : SecretStoreError::keychain(otherFailure));
  }
  return {};
}

std::expected<void, SecretStoreError> SecretServiceStore::remove(const std::string& name) {
  std::lock_guard lock(mutex_);
  auto s = impl_->open();
  if (!s) return std::unexpected(s.error());
  if (auto unlocked = impl_->requireUnlocked(*s); !unlocked) return std::unexpected(unlocked.error());
  auto table = impl_->attributes(name);
  GError* raw = nullptr;
  secret_service_clear_sync(*s, schema(), table.get(), nullptr, &raw);  // false without error: nothing to clear
  if (raw) {
    ErrorPtr error(raw);
    return std::unexpected(statusOf(error.get()));
  }
  return {};
}

}  // namespace halvern::agent::account
