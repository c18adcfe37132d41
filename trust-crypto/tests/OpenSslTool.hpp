#pragma once

// Test helpers that hand our keys, messages and signatures to the openssl
// command (an independent implementation) and read its results back.

#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>

#include "base/Bytes.hpp"
#include "test-support/ChildProcess.hpp"
#include "test-support/ScratchFolder.hpp"
#include "trust-crypto/Hex.hpp"

#include "trust-crypto/ChainError.hpp"
#include "trust-crypto/TrustFormatError.hpp"

namespace halvern::trust_crypto {

// Readable failure output for the error types.
inline void PrintTo(const TrustFormatError& e, std::ostream* os) { *os << e.describe(); }
inline void PrintTo(const ChainError& e, std::ostream* os) { *os << e.describe(); }

}  // namespace halvern::trust_crypto

namespace halvern::trust_crypto::testing {

using base::Bytes;
using base::ByteView;

inline Bytes hex(std::string_view text) {
  auto bytes = Hex::decode(text);
  EXPECT_TRUE(bytes.has_value()) << text;
  return bytes.value_or(Bytes{});
}

inline Bytes ascii(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Bytes cat(std::initializer_list<Bytes> chunks) {
  Bytes out;
  for (const Bytes& p : chunks) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A private scratch folder, removed with everything in it.
using TempDir = test_support::ScratchFolder;

inline void writeFile(const std::string& path, ByteView bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the command line (our own fixed arguments and temp paths only) with
// its output silenced; gives the exit status.
inline int run(const std::string& command) { return test_support::runShell(command).exitCode; }

inline bool haveOpenSsl() { return run("openssl version") == 0; }

// SubjectPublicKeyInfo DER of raw public keys, so the command can load them.
inline Bytes ed25519Spki(ByteView raw) {
  Bytes der = hex("302a300506032b6570032100");
  der.insert(der.end(), raw.begin(), raw.end());
  return der;
}

inline Bytes p256Spki(ByteView x963) {
  Bytes der = hex("3059301306072a8648ce3d020106082a8648ce3d030107034200");
  der.insert(der.end(), x963.begin(), x963.end());
  return der;
}

// Whether `openssl` accepts the Ed25519 signature of the message.
inline bool opensslVerifiesEd25519(ByteView publicKey, ByteView message, ByteView signature) {
  TempDir dir;
  writeFile(dir.file("pub.der"), ed25519Spki(publicKey));
  writeFile(dir.file("msg"), message);
  writeFile(dir.file("sig"), signature);
  return run("openssl pkeyutl -verify -pubin -keyform DER -inkey " + dir.file("pub.der") + " -rawin -in " +
             dir.file("msg") + " -sigfile " + dir.file("sig")) == 0;
}

// Whether `openssl` accepts the DER ECDSA P-256/SHA-256 signature of the message.
inline bool opensslVerifiesP256(ByteView x963, ByteView message, ByteView derSignature) {
  TempDir dir;
  writeFile(dir.file("pub.der"), p256Spki(x963));
  writeFile(dir.file("msg"), message);
  writeFile(dir.file("sig"), derSignature);
  return run("openssl dgst -sha256 -keyform DER -verify " + dir.file("pub.der") + " -signature " +
             dir.file("sig") + " " + dir.file("msg")) == 0;
}

// A key made by the command: its raw public bytes (the tail of its SPKI
// DER) and a signature of the message, both by `openssl`.
struct OpenSslSigned {
  Bytes publicKey;  // raw Ed25519 key or X9.63 P-256 point
  Bytes signature;  // raw Ed25519 signature or DER ECDSA signature
};

inline OpenSslSigned opensslSignEd25519(ByteView message) {
  TempDir dir;
  writeFile(dir.file("msg"), message);
  EXPECT_EQ(run("openssl genpkey -algorithm ed25519 -out " + dir.file("key.pem")), 0);
  EXPECT_EQ(run("openssl pkey -in " + dir.file("key.pem") + " -pubout -outform DER -out " + dir.file("pub.der")), 0);
  EXPECT_EQ(run("openssl pkeyutl -sign -inkey " + dir.file("key.pem") + " -rawin -in " + dir.file("msg") +
                " -out " + dir.file("sig")),
            0);
  Bytes spki = readFile(dir.file("pub.der"));
  Bytes raw = spki.size() >= 32 ? Bytes(spki.end() - 32, spki.end()) : Bytes{};
  return {raw, readFile(dir.file("sig"))};
}

inline OpenSslSigned opensslSignP256(ByteView message) {
  TempDir dir;
  writeFile(dir.file("msg"), message);
  EXPECT_EQ(run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + dir.file("key.pem")), 0);
  EXPECT_EQ(run("openssl pkey -in " + dir.file("key.pem") + " -pubout -outform DER -out " + dir.file("pub.der")), 0);
  EXPECT_EQ(run("openssl dgst -sha256 -sign " + dir.file("key.pem") + " -out " + dir.file("sig") + " " +
                dir.file("msg")),
            0);
  Bytes spki = readFile(dir.file("pub.der"));
  Bytes x963 = spki.size() >= 65 ? Bytes(spki.end() - 65, spki.end()) : Bytes{};
  return {x963, readFile(dir.file("sig"))};
}

}  // namespace halvern::trust_crypto::testing
