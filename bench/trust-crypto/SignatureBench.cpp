// Signing and verifying rates of the platform layer, to set beside
// `openssl speed ed25519 ecdsap256` on the same machine, and the rate of
// decoding and verifying a full trust list.
#include <benchmark/benchmark.h>

#include "trust-crypto/Ed25519.hpp"
#include "trust-crypto/P256.hpp"
#include "trust-crypto/SoftwareChainSigner.hpp"
#include "trust-crypto/TrustList.hpp"

namespace {

using namespace halvern::trust_crypto;
using halvern::base::Bytes;

// openssl speed signs and verifies 20-byte inputs (for ECDSA: a digest); the
// messages here are 20 bytes too, hashed by us for P-256.
const Bytes kMessage(20, 0x5A);

void BM_Ed25519Sign(benchmark::State& state) {
  const auto key = Ed25519PrivateKey::generate().value();
  for (auto _ : state) benchmark::DoNotOptimize(key.sign(kMessage));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Ed25519Sign);

void BM_Ed25519Verify(benchmark::State& state) {
  const auto key = Ed25519PrivateKey::generate().value();
  const auto pub = Ed25519PublicKey::fromRaw(key.publicKey()).value();
  const Bytes signature = key.sign(kMessage).value();
  for (auto _ : state) benchmark::DoNotOptimize(pub.verify(kMessage, signature));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Ed25519Verify);

// Including the import and validity check of the raw public key.
void BM_Ed25519VerifyRawKey(benchmark::State& state) {
  const auto key = Ed25519PrivateKey::generate().value();
  const Bytes signature = key.sign(kMessage).value();
  for (auto _ : state) benchmark::DoNotOptimize(ed25519Verify(key.publicKey(), kMessage, signature));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Ed25519VerifyRawKey);

void BM_P256Sign(benchmark::State& state) {
  const auto key = P256PrivateKey::generate().value();
  for (auto _ : state) benchmark::DoNotOptimize(key.sign(kMessage));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_P256Sign);

void BM_P256SignLowS(benchmark::State& state) {
  const SoftwareChainSigner signer(P256PrivateKey::generate().value());
  for (auto _ : state) benchmark::DoNotOptimize(signer.sign(kMessage));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_P256SignLowS);

void BM_P256Verify(benchmark::State& state) {
  const auto key = P256PrivateKey::generate().value();
  const auto pub = P256PublicKey::fromX963(key.publicKeyX963()).value();
  const Bytes signature = key.sign(kMessage).value();
  for (auto _ : state) benchmark::DoNotOptimize(pub.verify(kMessage, signature));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_P256Verify);

// Including the X9.63 import with its on-curve check.
void BM_P256VerifyX963Key(benchmark::State& state) {
  const auto key = P256PrivateKey::generate().value();
  const Bytes signature = key.sign(kMessage).value();
  for (auto _ : state) {
    auto pub = P256PublicKey::fromX963(key.publicKeyX963());
    benchmark::DoNotOptimize(pub && pub->verify(kMessage, signature));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_P256VerifyX963Key);

// A list of `entries` devices (half apps, half browsers), decoded from its
// binary form and verified against the pinned host id.
void BM_TrustListDecodeVerify(benchmark::State& state) {
  const auto host = Ed25519PrivateKey::generate().value();
  std::vector<TrustList::Entry> entries;
  for (int64_t i = 0; i < state.range(0); ++i) {
    if (i % 2 == 0) {
      auto id = TrustIdentity::make(DeviceKind::app, Ed25519PrivateKey::generate()->publicKey()).value();
      entries.push_back(TrustList::Entry::make({DeviceKind::app, DevicePlatform::iphone, std::nullopt, "iPhone16,1"},
                                               id, "phone " + std::to_string(i), 1700000000, TrustAddedBy::atMac,
                                               std::nullopt, true));
    } else {
      auto id = TrustIdentity::make(DeviceKind::browser, P256PrivateKey::generate()->publicKeyX963()).value();
      entries.push_back(TrustList::Entry::make({DeviceKind::browser, DevicePlatform::windows, BrowserFamily::edge,
                                                std::nullopt},
                                               id, "browser " + std::to_string(i), 1700000000, TrustAddedBy::device,
                                               Bytes(8, 1), false));
    }
  }
  const auto list = TrustList::sign("mac-0001", Bytes(32, 9), 1, 1700000000, TrustMode::on, entries, host).value();
  const Bytes encoded = list.encoded();
  for (auto _ : state) {
    auto decoded = TrustList::decode(encoded);
    benchmark::DoNotOptimize(decoded && decoded->verify(host.publicKey()));
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(encoded.size()));
}
BENCHMARK(BM_TrustListDecodeVerify)->Arg(0)->Arg(4)->Arg(32);

}  // namespace
