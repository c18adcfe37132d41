/*
 * Runs HostSecretStore over two in-memory stores: a primary one, and a legacy one whose items move
 * into the primary or that takes over when the primary is unusable. The fixture wraps both in
 * RecordingStore, so a test can seed and inspect contents through `inner` unrecorded, then compare
 * `calls` with what the host store asked for. Setting `inner.failure` fails a store's every
 * operation, while `writeFailure` fails only its writes. The host store remembers whether the
 * primary works, so the order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include "agent/account/HostSecretStore.hpp"
#include "agent/account/InMemorySecretStore.hpp"

namespace halvern::agent::account {
namespace {

const Bytes kValue{1, 2, 3};
// The two errors lead to opposite behaviour: a locked primary stays in use and its error reaches
// the caller, while an unusable one is given up for the legacy store.
const SecretStoreError kLocked{SecretStoreError::interactionNotAllowed};
const SecretStoreError kUnusable{SecretStoreError::missingEntitlement};

// An in-memory store that also records the operations it was asked for.
class RecordingStore final : public SecretStore {
 public:
  std::expected<std::optional<Bytes>, SecretStoreError> read(const std::string& name) override {
    calls.push_back("read " + name);
    return inner.read(name);
  }
  std::expected<void, SecretStoreError> write(ByteView bytes, const std::string& name) override {
    // Recorded before the failure is applied, so a refused write still appears in `calls`.
    calls.push_back("write " + name);
    if (writeFailure) return std::unexpected(*writeFailure);
    return inner.write(bytes, name);
  }
  std::expected<void, SecretStoreError> remove(const std::string& name) override {
    calls.push_back("remove " + name);
    return inner.remove(name);
  }
  InMemorySecretStore inner;
  std::vector<std::string> calls;
  // Leaves reads working, so a move can find the item absent in the primary and then fail at its
  // write.
  std::optional<SecretStoreError> writeFailure;
};

TEST(InMemorySecretStoreTest, FailuresFollowTheirSettings) {
  InMemorySecretStore store;
  ASSERT_TRUE(store.write(kValue, "b"));
  ASSERT_TRUE(store.write(kValue, "a"));
  // Written as b, then a: the keys come back sorted, not in order of insertion.
  EXPECT_EQ(store.keys(), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(store.remove("missing"));

  // A failure alone: every operation fails with it.
  store.failure = kUnusable;
  EXPECT_EQ(store.read("a").error(), kUnusable);
  EXPECT_EQ(store.write(kValue, "a").error(), kUnusable);
  EXPECT_EQ(store.remove("a").error(), kUnusable);
  // Both: only reads of the listed names fail, with the set failure.
  store.failingReads = {"a"};
  EXPECT_EQ(store.read("a").error(), kUnusable);
  EXPECT_EQ(store.read("b").value(), kValue);
  EXPECT_TRUE(store.write(kValue, "a"));
  // Listed names alone: reads fail as locked.
  store.failure.reset();
  EXPECT_EQ(store.read("a").error(), kLocked);
  EXPECT_TRUE(store.remove("a"));
}

class HostSecretStoreTest : public ::testing::Test {
 protected:
  std::shared_ptr<RecordingStore> primary = std::make_shared<RecordingStore>();
  std::shared_ptr<RecordingStore> legacy = std::make_shared<RecordingStore>();
  std::shared_ptr<base::CapturingLogSink> logs = std::make_shared<base::CapturingLogSink>();
  // Must stay the last member: members are initialised in order of declaration, and this one is
  // built from the three pointers above.
  HostSecretStore store{primary, legacy, logs};
};

TEST_F(HostSecretStoreTest, ReadMovesALegacyItemIntoThePrimaryOnce) {
  ASSERT_TRUE(legacy->inner.write(kValue, "x"));
  EXPECT_EQ(store.read("x").value(), kValue);
  EXPECT_EQ(primary->inner.keys(), std::vector<std::string>{"x"});
  EXPECT_TRUE(legacy->inner.keys().empty());
  EXPECT_EQ(logs->messages("vault"), std::vector<std::string>{"moved a secret to the data protection keychain"});
  logs->clear();
  // The item now sits in the primary, so the second read has nothing to move and nothing to log.
  EXPECT_EQ(store.read("x").value(), kValue);
  EXPECT_TRUE(logs->records().empty());
}

TEST_F(HostSecretStoreTest, ReadOwnNeverMovesAndProbesFirst) {
  ASSERT_TRUE(legacy->inner.write(kValue, "x"));
  // The legacy store holds x, yet with a usable primary readOwn reports it absent.
  EXPECT_EQ(store.readOwn("x").value(), std::nullopt);
  // The probe removes a name that is not stored. That succeeds on a working store and changes
  // nothing in it.
  EXPECT_EQ(primary->calls, (std::vector<std::string>{"remove usability-probe", "read x"}));
  EXPECT_EQ(store.usesDataProtection(), true);
  EXPECT_EQ(legacy->inner.keys(), std::vector<std::string>{"x"});
  // Only readOwn probes.
  HostSecretStore fresh(primary, legacy, logs);
  // The new host store has not probed yet, so a probe by one of the next three calls would show up
  // in the cleared list.
  primary->calls.clear();
  (void)fresh.read("y");
  ASSERT_TRUE(fresh.write(kValue, "y"));
  ASSERT_TRUE(fresh.remove("y"));
  for (const auto& call : primary->calls) EXPECT_EQ(call.find("usability-probe"), std::string::npos);
}

TEST_F(HostSecretStoreTest, AnUnusablePrimaryIsLoggedOnceAndLeftAlone) {
  primary->inner.failure = kUnusable;
  ASSERT_TRUE(legacy->inner.write(kValue, "x"));
  EXPECT_EQ(store.readOwn("x").value(), kValue);
  EXPECT_EQ(store.usesDataProtection(), false);
  // The verdict is already reached here, so a recorded call from now on would mean the primary was
  // tried again.
  primary->calls.clear();
  ASSERT_TRUE(store.write(kValue, "y"));
  EXPECT_EQ(store.read("y").value(), kValue);
  ASSERT_TRUE(store.remove("x"));
  EXPECT_TRUE(primary->calls.empty());
  EXPECT_EQ(legacy->inner.keys(), std::vector<std::string>{"y"});
  ASSERT_EQ(logs->messages("vault").size(), 1u);
  EXPECT_EQ(logs->records()[0].level, base::LogLevel::error);
}

TEST_F(HostSecretStoreTest, WritesGoToThePrimaryAndClearTheStaleCopy) {
  // The old copy differs from kValue, so the read below proves that the new bytes reached the
  // primary.
  ASSERT_TRUE(legacy->inner.write(Bytes{9}, "x"));
  ASSERT_TRUE(store.write(kValue, "x"));
  EXPECT_EQ(primary->inner.read("x").value(), kValue);
  EXPECT_TRUE(legacy->inner.keys().empty());
  // Other failures reach the caller and mark nothing.
  primary->inner.failure = kLocked;
  EXPECT_EQ(store.write(kValue, "x").error(), kLocked);
  EXPECT_EQ(store.read("x").error(), kLocked);
  // A locked store is still a usable one. Taking it for unusable would send later secrets to the
  // legacy store.
  EXPECT_EQ(store.usesDataProtection(), true);
}

TEST_F(HostSecretStoreTest, AFailedMoveFailsTheRead) {
  ASSERT_TRUE(legacy->inner.write(kValue, "x"));
  primary->writeFailure = kLocked;
  EXPECT_EQ(store.read("x").error(), kLocked);
  // The legacy copy may go only after the primary has accepted the write; otherwise this failure
  // would lose the secret.
  EXPECT_EQ(legacy->inner.keys(), std::vector<std::string>{"x"});
}

}  // namespace
}  // namespace halvern::agent::account
