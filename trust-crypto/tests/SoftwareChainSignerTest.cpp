/*
 * Checks that the software signer gives 64-byte low-S signatures that verify, that it and the
 * hardware-backed signer can both sign the first record of a device chain, and that a hardware
 * error reaches the caller unchanged. No real hardware is needed: a fake key is handed to the
 * hardware-backed signer and either signs in software or fails. The chain tests use both signers
 * through their common base type.
 */
#include "trust-crypto/SoftwareChainSigner.hpp"

#include <gtest/gtest.h>

#include "trust-crypto/DeviceChain.hpp"
#include "trust-crypto/SecureEnclaveChainSigner.hpp"
#include "trust-crypto/tests/ChainFixtures.hpp"
#include "trust-crypto/tests/OpenSslTool.hpp"

namespace halvern::trust_crypto {
namespace {

using base::Bytes;

// A hardware key stand-in that answers with a fixed high-S signature, as a
// platform may, or fails.
class FixedHardwareKey final : public HardwareSigningKey {
 public:
  FixedHardwareKey(P256PrivateKey key, bool fail) : key_(std::move(key)), fail_(fail) {}
  const Bytes& publicKeyX963() const override { return key_.publicKeyX963(); }
  std::expected<Bytes, SignerError> sign(base::ByteView message) const override {
    if (fail_) return std::unexpected(SignerError{"key not usable"});
    Bytes signature = key_.sign(message).value();
    // For P-256 with group order n, s and n - s are both valid for the same r and message.
    // Swapping only a low s makes the result high every time, so the test does not depend on which
    // form the key happened to give.
    return LowS::isLow(signature) ? testing::otherS(signature) : signature;
  }

 private:
  P256PrivateKey key_;
  bool fail_;
};

TEST(SoftwareChainSignerTest, SignaturesAreAlwaysLowSAndVerify) {
  const SoftwareChainSigner signer(P256PrivateKey::generate().value());
  EXPECT_EQ(signer.publicKeyX963().size(), 65u);
  // An uncompressed point: the byte 0x04, then 32 bytes each of x and y, 65 in all.
  EXPECT_EQ(signer.publicKeyX963()[0], 0x04);
  auto key = P256PublicKey::fromX963(signer.publicKeyX963());
  ASSERT_TRUE(key.has_value());
  // Over many signatures the platform gives high s about half the time.
  for (int i = 0; i < 64; ++i) {
    // The length runs from 0 to 63, so the first round signs an empty message.
    const Bytes message(static_cast<size_t>(i), 0x61);
    auto signature = signer.sign(message);
    ASSERT_TRUE(signature.has_value());
    ASSERT_EQ(signature->size(), 64u);
    EXPECT_TRUE(LowS::isLow(*signature)) << i;
    EXPECT_TRUE(key->verify(message, *signature)) << i;
  }
}

TEST(SoftwareChainSignerTest, BothSignersMakeAcceptedRecords) {
  auto hardware = std::make_shared<FixedHardwareKey>(P256PrivateKey::generate().value(), false);
  const SecureEnclaveChainSigner enclave(hardware);
  const SoftwareChainSigner software(P256PrivateKey::generate().value());
  EXPECT_FALSE(SecureEnclaveChainSigner::isAvailable());
  for (const ChainSigner* signer : {static_cast<const ChainSigner*>(&software), static_cast<const ChainSigner*>(&enclave)}) {
    // The entry carries the signer's own public key, so the first record is signed by the very
    // device that it introduces.
    const DeviceEntry owner{signer->publicKeyX963(), Bytes(32, 1), DeviceRoles::signer(), "owner"};
    EXPECT_EQ(owner.id(), DeviceID::of(signer->publicKeyX963()));
    auto genesis = DeviceChain::makeGenesis(owner, *signer, 0);
    ASSERT_TRUE(genesis.has_value());
    EXPECT_TRUE(genesis->hasValidSignature());
    EXPECT_TRUE(DeviceChain::make({*genesis}, std::nullopt).has_value());
    auto empty = signer->sign({});
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->size(), 64u);
  }
}

TEST(SoftwareChainSignerTest, HardwareFailurePassesThrough) {
  const SecureEnclaveChainSigner enclave(std::make_shared<FixedHardwareKey>(P256PrivateKey::generate().value(), true));
  EXPECT_EQ(enclave.sign(testing::ascii("x")).error(), SignerError{"key not usable"});
  const DeviceEntry owner{enclave.publicKeyX963(), Bytes(32, 1), DeviceRoles::signer(), "owner"};
  // makeGenesis needs a signature and hands the signer's error on as it is, without replacing it
  // by one of its own.
  EXPECT_EQ(DeviceChain::makeGenesis(owner, enclave, 0).error(), SignerError{"key not usable"});
}

}  // namespace
}  // namespace halvern::trust_crypto
