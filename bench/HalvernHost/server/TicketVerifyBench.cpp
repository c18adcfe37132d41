// The rate of verifying one session ticket (token decode, the pre-checks,
// Ed25519 verify, strict decoding and every check, with a certified key
// under a root) beside `openssl speed ed25519`'s verify rate, measured in
// the same run. The counter vs_openssl is our rate over openssl's. On a
// shared machine both swing with the load, so each side is measured
// several times and the "max" rows compare best with best.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "HalvernHost/server/TicketVerifier.hpp"
#include "trust-crypto/Base64URL.hpp"
#include "trust-crypto/TicketKeyCertificate.hpp"

namespace {

using namespace halvern::halvern_host::server;
using halvern::base::Bytes;
using halvern::trust_crypto::Base64URL;
using halvern::trust_crypto::Ed25519PrivateKey;
using halvern::trust_crypto::Ed25519PublicKey;
using halvern::trust_crypto::TicketKeyCertificate;

constexpr int64_t kNow = 1'800'000'000;

// openssl's Ed25519 verifications per second, from one of its own
// measurements (the last figure of its Ed25519 line); 0 when the command
// is missing.
double opensslVerifyRateOnce() {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen("openssl speed -seconds 1 ed25519 2>/dev/null", "r"), pclose);
  if (!pipe) return 0;
  std::string out;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe.get())) out += buffer;
  std::istringstream lines(out);
  std::string line;
  double rate = 0;
  while (std::getline(lines, line)) {
    if (line.find("Ed25519") == std::string::npos || line.find("EdDSA") == std::string::npos) continue;
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
      try {
        rate = std::stod(word);
      } catch (...) {
      }
    }
  }
  return rate;
}

// The best of five measurements.
double opensslVerifyRate() {
  double best = 0;
  for (int i = 0; i < 5; ++i) best = std::max(best, opensslVerifyRateOnce());
  return best;
}

double maximum(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

struct Fixture {
  TicketVerifier verifier;
  std::string token;
  Bytes viewer = Bytes(32, 0x42);
};

Fixture makeFixture(bool withRoot) {
  const auto signer = Ed25519PrivateKey::fromSeed(Bytes(32, 1)).value();
  const auto root = Ed25519PrivateKey::fromSeed(Bytes(32, 2)).value();
  TicketVerifier verifier(Ed25519PublicKey::fromRaw(signer.publicKey()).value(), "mac-0001",
                          OwnerAccount::required("acct-0001"));
  if (withRoot) {
    verifier.roots = TicketRoots::current(Base64URL::encode(root.publicKey()));
    TicketKeyList list;
    list.keys.push_back({TicketKeyring::kid(signer.publicKey()), Base64URL::encode(signer.publicKey()), std::nullopt,
                         std::nullopt, TicketKeyCertificate::sign(signer.publicKey(), kNow - 86'400, kNow + 86'400, root).value()});
    verifier.certified.update(list, verifier.roots);
  }
  std::string viewerHex;
  for (int i = 0; i < 32; ++i) viewerHex += "42";
  const std::string payload = R"({"account":"acct-0001","clientKey":")" + viewerHex + R"(","exp":)" +
                              std::to_string(kNow + 60) + R"(,"kid":")" + TicketKeyring::kid(signer.publicKey()) +
                              R"(","mac":"mac-0001","maxSession":3600,"sid":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"})";
  const Bytes bytes(payload.begin(), payload.end());
  const std::string token = Base64URL::encode(bytes) + "." + Base64URL::encode(signer.sign(bytes).value());
  return {std::move(verifier), token};
}

void verifyLoop(benchmark::State& state, bool withRoot) {
  static const double openssl = opensslVerifyRate();
  const Fixture f = makeFixture(withRoot);
  if (!f.verifier.verify(f.token, f.viewer, kNow * 1'000'000)) {
    state.SkipWithError("the ticket does not verify");
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(f.verifier.verify(f.token, f.viewer, kNow * 1'000'000));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double rate = static_cast<double>(state.iterations()) / seconds;
  state.SetItemsProcessed(state.iterations());
  state.counters["tickets_per_s"] = rate;
  state.counters["openssl_verify_per_s"] = openssl;
  if (openssl > 0) state.counters["vs_openssl"] = rate / openssl;
}

void BM_TicketVerify(benchmark::State& state) { verifyLoop(state, false); }
void BM_TicketVerifyCertified(benchmark::State& state) { verifyLoop(state, true); }
BENCHMARK(BM_TicketVerify)->MinTime(1)->Repetitions(5)->ComputeStatistics("max", maximum);
BENCHMARK(BM_TicketVerifyCertified)->MinTime(1)->Repetitions(5)->ComputeStatistics("max", maximum);

// What verification adds to the signature check: the token's base64url,
// the pre-check scan and the strict decoding of the same payload, timed
// apart from the signature (short, so less at the mercy of the load).
void BM_TicketDecodeOnly(benchmark::State& state) {
  const Fixture f = makeFixture(false);
  const std::string piece = f.token.substr(0, f.token.find('.'));
  for (auto _ : state) {
    auto payload = Base64URL::decode(piece);
    benchmark::DoNotOptimize(payload && Ticket::decode(*payload).has_value());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TicketDecodeOnly)->Repetitions(5)->ComputeStatistics("max", maximum);

// The platform's bare verify of a payload of the same size, for scale.
void BM_Ed25519VerifyPayload(benchmark::State& state) {
  const auto signer = Ed25519PrivateKey::fromSeed(Bytes(32, 1)).value();
  const auto key = Ed25519PublicKey::fromRaw(signer.publicKey()).value();
  const Bytes message(220, 0x5A);
  const Bytes signature = signer.sign(message).value();
  for (auto _ : state) benchmark::DoNotOptimize(key.verify(message, signature));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Ed25519VerifyPayload)->MinTime(1)->Repetitions(5)->ComputeStatistics("max", maximum);

}  // namespace
