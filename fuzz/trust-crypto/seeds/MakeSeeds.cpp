// Writes the seed inputs of the trust-crypto fuzz targets from our own
// signer: account-link statements signed with a fixed key, and DER forms of
// real signatures (short and long integers, high and low s).
// Usage: trust_crypto_fuzz_seeds <fuzz/corpus>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/SeedFile.hpp"
#include "trust-crypto/AccountLink.hpp"
#include "trust-crypto/P256.hpp"
#include "trust-crypto/SoftwareChainSigner.hpp"

namespace {

namespace tc = halvern::trust_crypto;
using halvern::fuzz_seeds::writeSeed;

tc::P256PrivateKey fixedKey(uint8_t fill) {
  tc::Bytes scalar(32, fill);
  scalar[0] = 0x11;
  auto key = tc::P256PrivateKey::fromRaw(scalar);
  if (!key) std::exit(1);
  return *key;
}

std::vector<uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <fuzz/corpus>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path corpus = argv[1];
  const tc::SoftwareChainSigner signer(fixedKey(0x42));
  const std::string accountID = "account-7f3a9c";
  const tc::Bytes genesis(32, 0xA5);
  auto statement = tc::AccountLink::sign(accountID, genesis, signer);
  if (!statement) return 1;
  std::vector<uint8_t> seed{static_cast<uint8_t>(accountID.size())};
  seed.insert(seed.end(), accountID.begin(), accountID.end());
  const std::string json = statement->json();
  seed.insert(seed.end(), json.begin(), json.end());
  writeSeed(corpus, "AccountLinkStatementFuzz", "signed", seed);
  std::vector<uint8_t> reordered{0};
  const auto other = bytesOf(R"({"signature":")" + statement->signature + R"(","extra":[1,{"a":null}],"genesisHash":")" +
                             statement->genesisHash + R"(","signerKey":")" + statement->signerKey + R"("})");
  reordered.insert(reordered.end(), other.begin(), other.end());
  writeSeed(corpus, "AccountLinkStatementFuzz", "reordered-with-extra", reordered);

  const auto key = fixedKey(0x07);
  for (int i = 0; i < 4; ++i) {
    const tc::Bytes message(static_cast<size_t>(i) * 13 + 1, static_cast<uint8_t>(i));
    auto raw = key.sign(message);
    if (!raw) return 1;
    if (i == 3) {  // small r and s: DER integers shorter than 32 bytes
      std::fill(raw->begin(), raw->begin() + 20, 0);
      std::fill(raw->begin() + 32, raw->begin() + 50, 0);
    }
    auto der = tc::p256SignatureToDer(*raw);
    if (!der) return 1;
    writeSeed(corpus, "P256SignatureDerFuzz", "signature-" + std::to_string(i), *der);
  }
  tc::Bytes high(64, 0xFF);  // integers that need a leading zero byte
  writeSeed(corpus, "P256SignatureDerFuzz", "leading-zero", *tc::p256SignatureToDer(high));
  return 0;
}
