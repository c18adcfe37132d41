#pragma once

// Test support: Python's cryptography package as an independent signer of
// tickets, rotations, certificates, revocations and whole key lists. Every
// run of /usr/bin/python3 for these tests goes through runSigner().

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/Json.hpp"
#include "trust-crypto/Hex.hpp"

namespace halvern::halvern_host::server::testing {

using base::Json;

// A fixed 32-byte Ed25519 seed, as hex, named by a small number.
inline std::string seed(int n) {
  std::string out;
  for (int i = 0; i < 32; ++i) out += fmt::format("{:02x}", (n * 37 + i * 11) & 0xff);
  return out;
}

// Runs the signer over the requests (one answer each, in order). An empty
// result (and a test failure) when Python or its cryptography package fail.
inline std::vector<Json> runSigner(const std::vector<Json>& requests) {
  namespace fs = std::filesystem;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = info ? fmt::format("{}-{}", info->test_suite_name(), info->name()) : "signer";
  const fs::path dir = fs::path(::testing::TempDir()) / ("ticket-signer-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string safe = name;
  for (char& c : safe) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  const fs::path in = dir / (safe + ".in"), out = dir / (safe + ".out");
  {
    std::ofstream input(in, std::ios::binary);
    for (const Json& r : requests) input << r.dump() << '\n';
  }
  const std::string script = std::string(HALVERN_SOURCE_DIR) + "/HalvernHost/server/tests/ticket_signer.py";
  const std::string cmd = "/usr/bin/python3 " + script + " < " + in.string() + " > " + out.string();
  const int status = std::system(cmd.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd;
  std::vector<Json> answers;
  std::ifstream output(out, std::ios::binary);
  std::string line;
  while (std::getline(output, line)) answers.push_back(Json::parse(line));
  EXPECT_EQ(answers.size(), requests.size());
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  if (answers.size() != requests.size()) answers.assign(requests.size(), Json::object());
  return answers;
}

inline Json keyRequest(int n) { return {{"op", "key"}, {"seed", seed(n)}}; }
inline Json ticketRequest(int n, const std::string& payload) {
  return {{"op", "ticket"}, {"seed", seed(n)}, {"payload", payload}};
}

// One key's public facts as Python computes them.
struct SignerKey {
  std::string publicKey;  // base64url
  std::string kid;
  base::Bytes raw;
};

inline SignerKey signerKey(const Json& answer) {
  return {answer.value("publicKey", ""), answer.value("kid", ""),
          trust_crypto::Hex::decode(answer.value("raw", "")).value_or(base::Bytes{})};
}

inline std::vector<SignerKey> signerKeys(std::initializer_list<int> seeds) {
  std::vector<Json> requests;
  for (int n : seeds) requests.push_back(keyRequest(n));
  std::vector<SignerKey> keys;
  for (const Json& a : runSigner(requests)) keys.push_back(signerKey(a));
  return keys;
}

}  // namespace halvern::halvern_host::server::testing

namespace halvern::halvern_host::server::testing {

// One published key of a list the signer writes: its seed, the seed of the
// key that signed its rotation (if any), and a certificate (if any).
struct ListedKey {
  std::string seed;
  std::optional<std::string> signedBySeed = std::nullopt;
  struct Cert {
    std::string rootSeed;
    int64_t notBefore = 0;
    int64_t notAfter = 0;
  };
  std::optional<Cert> cert = std::nullopt;
  base::Json overrides = base::Json::object();  // "kid" or "publicKey" as listed instead
};

struct ListedRevocation {
  std::string rootSeed;
  std::string kid;
  int64_t iat = 0;
};

inline base::Json listRequest(const std::string& publicKeySeed, const std::vector<ListedKey>& keys,
                              const std::vector<ListedRevocation>& revoked = {}) {
  base::Json request = {{"op", "list"}, {"publicKeySeed", publicKeySeed}};
  if (!keys.empty()) {
    base::Json entries = base::Json::array();
    for (const ListedKey& k : keys) {
      base::Json e = k.overrides;
      e["seed"] = k.seed;
      if (k.signedBySeed) e["signedBySeed"] = *k.signedBySeed;
      if (k.cert) e["cert"] = {{"rootSeed", k.cert->rootSeed}, {"notBefore", k.cert->notBefore},
                               {"notAfter", k.cert->notAfter}};
      entries.push_back(std::move(e));
    }
    request["keys"] = std::move(entries);
  }
  if (!revoked.empty()) {
    base::Json entries = base::Json::array();
    for (const ListedRevocation& r : revoked) {
      entries.push_back({{"rootSeed", r.rootSeed}, {"kid", r.kid}, {"iat", r.iat}});
    }
    request["revoked"] = std::move(entries);
  }
  return request;
}

// The reply texts of several lists, signed in one run.
inline std::vector<std::string> signedLists(const std::vector<base::Json>& requests) {
  std::vector<std::string> texts;
  for (const base::Json& answer : runSigner(requests)) texts.push_back(answer.value("text", ""));
  return texts;
}

}  // namespace halvern::halvern_host::server::testing
