// The Secret Service store against a real gnome-keyring on a bus of its own,
// and the fallback to the owner-only file store where none runs. GLib keeps
// one session-bus connection per process, so each case needs a process of
// its own (as CTest runs them).
#include "agent/account/linux/SecretServiceStore.hpp"

#include <libsecret/secret.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <random>

#include <gtest/gtest.h>

#include "agent/account/FileSecretStore.hpp"
#include "agent/account/HostSecretStore.hpp"
#include "agent/account/linux/HostSecretStores.hpp"
#include "test-support/DbusMock.hpp"
#include "test-support/GnomeKeyring.hpp"
#include "trust-crypto/SecureRandom.hpp"

namespace halvern::agent::account {
namespace {

using test_support::GnomeKeyring;

constexpr const char* kService = "com.brellwick.halvern.host";

test_support::CommandResult secretTool(const GnomeKeyring& keyring, std::vector<std::string> arguments,
                                       const std::string& input = "") {
  test_support::RunOptions options;
  options.environment = keyring.environment();
  options.input = input;
  options.captureStderr = false;
  arguments.insert(arguments.begin(), "secret-tool");
  return test_support::run(arguments, options);
}

// Locks the default collection, as the screen lock or the owner would.
bool lockDefaultCollection() {
  GError* error = nullptr;
  SecretService* service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, nullptr, &error);
  if (!service) {
    g_clear_error(&error);
    return false;
  }
  g_dbus_connection_set_exit_on_close(g_dbus_proxy_get_connection(G_DBUS_PROXY(service)), FALSE);
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  bool ok = false;
  if (collection) {
    GList* objects = g_list_append(nullptr, collection);
    ok = secret_service_lock_sync(service, objects, nullptr, nullptr, &error) == 1;
    g_list_free(objects);
    g_object_unref(collection);
  }
  g_clear_error(&error);
  g_object_unref(service);
  return ok;
}

class SecretServiceStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(keyring.ready());
    keyring.becomeSessionBus();
    store = std::make_unique<SecretServiceStore>(kService);
  }
  GnomeKeyring keyring;
  std::unique_ptr<SecretServiceStore> store;
};

TEST_F(SecretServiceStoreTest, EveryVaultItemRoundTrips) {
  for (const char* name : {"account", "registration", "host-key", "mac-key", "dtls-certificate", "identity-seal",
                           "ticket-keys", "accepted-hardware-id", "trusted-devices", "revoked-ticket-keys",
                           "preferences-seal-key"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(store->read(name).value(), std::nullopt);
    EXPECT_TRUE(store->remove(name));  // absent: success
    const Bytes first = trust_crypto::secureRandomBytes(48);
    const Bytes second = {0, 0xFF, 0, 1};  // binary, with zero bytes
    ASSERT_TRUE(store->write(first, name));
    EXPECT_EQ(store->read(name).value(), first);
    ASSERT_TRUE(store->write(second, name));
    EXPECT_EQ(store->read(name).value(), second);
    ASSERT_TRUE(store->remove(name));
    EXPECT_EQ(store->read(name).value(), std::nullopt);
  }
  // A write replaces in place: one item, never a delete and an add.
  ASSERT_TRUE(store->write(Bytes{1}, "account"));
  ASSERT_TRUE(store->write(Bytes{2}, "account"));
  const auto found = secretTool(keyring, {"search", "--all", "service", kService, "account", "account"});
  size_t items = 0;
  for (size_t at = 0; (at = found.output.find("[/", at)) != std::string::npos; ++at) ++items;
  EXPECT_EQ(items, 1u) << found.output;
}

TEST_F(SecretServiceStoreTest, ItemsOfAnotherApplicationAreUntouched) {
  ASSERT_TRUE(secretTool(keyring, {"store", "--label=other", "service", "org.example.other", "account", "account"},
                         "theirs")
                  .ok());
  EXPECT_EQ(store->read("account").value(), std::nullopt);
  ASSERT_TRUE(store->write(base::asBytes("ours"), "account"));
  ASSERT_TRUE(store->remove("account"));
  const auto theirs = secretTool(keyring, {"lookup", "service", "org.example.other", "account", "account"});
  ASSERT_TRUE(theirs.ok());
  EXPECT_EQ(theirs.output, "theirs");
}

TEST_F(SecretServiceStoreTest, ALockedKeyringIsReportedAsLocked) {
  ASSERT_TRUE(store->write(Bytes{7}, "account"));
  ASSERT_TRUE(lockDefaultCollection());
  const SecretStoreError locked{SecretStoreError::interactionNotAllowed};
  EXPECT_EQ(store->read("account").error(), locked);
  EXPECT_EQ(store->write(Bytes{8}, "account").error(), locked);
  EXPECT_EQ(store->remove("account").error(), locked);
  // The host store passes it on and keeps using the Secret Service.
  auto files = test_support::ScratchFolder("halvern-fallback");
  HostSecretStore host(std::make_shared<SecretServiceStore>(kService),
                       std::make_shared<FileSecretStore>(files.file("secrets")));
  EXPECT_EQ(host.readOwn("account").error(), locked);
  EXPECT_NE(host.usesDataProtection(), std::optional<bool>(false));
}

// A writer killed with SIGKILL while it replaces a secret in the keyring:
// afterwards the old or the new value is there, never neither.
TEST_F(SecretServiceStoreTest, ASecretSurvivesAKillWhileItIsReplaced) {
  ASSERT_TRUE(store->write(base::asBytes("0"), "account"));
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    test_support::ChildOptions options;
    options.environment = keyring.environment();
    options.stdoutTo = test_support::ChildOptions::Output::pipe;
    options.stderrTo = test_support::ChildOptions::Output::inherit;
    test_support::ChildProcess writer({CRASH_WRITER, "keyring", "-"}, options);
    ASSERT_TRUE(writer.started()) << writer.error();
    uint64_t saved = 0;
    const int saves = std::uniform_int_distribution<int>(1, 15)(random);
    for (int i = 0; i < saves; ++i) {
      const auto line = writer.readLine(std::chrono::seconds(10));
      ASSERT_TRUE(line);
      saved = std::stoull(*line);
    }
    writer.signal(SIGKILL);
    while (const auto line = writer.readLine(std::chrono::seconds(10))) saved = std::stoull(*line);
    ASSERT_TRUE(writer.waitFor(std::chrono::seconds(10)));
    const auto value = store->read("account");
    ASSERT_TRUE(value && *value);
    const uint64_t stored = std::stoull(std::string((*value)->begin(), (*value)->end()));
    EXPECT_GE(stored, saved);
    EXPECT_LE(stored, saved + 1);
  }
}

// Without a Secret Service the host store falls back to the file store,
// says once that it is not encrypted at rest, and keeps the files private.
TEST(SecretServiceFallbackTest, NoSecretServiceFallsBackToOwnerOnlyFiles) {
  test_support::PrivateBus bus;  // a session bus where nobody owns the secrets name
  ASSERT_TRUE(bus.ok());
  bus.becomeSystemAndSessionBus();
  const SecretStoreError unusable{SecretStoreError::missingEntitlement};
  EXPECT_EQ(SecretServiceStore(kService).read("account").error(), unusable);

  test_support::ScratchFolder files("halvern-fallback");
  const std::string folder = files.file("secrets");
  auto logs = std::make_shared<base::CapturingLogSink>();
  auto fallback = std::make_shared<FileSecretStore>(folder);
  auto made = makeHostSecretStore(files.path().string(), logs);
  HostSecretStore& host = *made;
  EXPECT_EQ(host.readOwn("account").value(), std::nullopt);
  EXPECT_EQ(host.usesDataProtection(), false);
  ASSERT_TRUE(host.write(base::asBytes("a secret"), "account"));
  EXPECT_EQ(host.read("account").value(), Bytes(base::asBytes("a secret").begin(), base::asBytes("a secret").end()));
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(fallback->pathOf("account").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto messages = logs->messages("vault");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("not encrypted at rest"), std::string::npos);
  ASSERT_TRUE(host.remove("account"));
  EXPECT_EQ(host.read("account").value(), std::nullopt);

  // No session bus at all counts the same.
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  EXPECT_EQ(SecretServiceStore(kService).write(Bytes{1}, "x").error(), unusable);
}

}  // namespace
}  // namespace halvern::agent::account
