// Writes the seed inputs of the peer-link fuzz targets: self-signed
// certificates made with GnuTLS as our TLS side makes them (Ed25519, and a
// P-256 one a foreign peer could present), close reasons, and the relay's
// frames and probes.
// Usage: peer_link_fuzz_seeds <fuzz/corpus>
#include <gnutls/abstract.h>
#include <gnutls/x509.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/SeedFile.hpp"
#include "peer-link/detail/RelayFrame.hpp"
#include "peer-link/detail/RelayProbe.hpp"

namespace {

using halvern::fuzz_seeds::writeSeed;

// Each step runs only while rv is not negative, so the first failure skips the rest and is
// reported once below. The key is generated anew, so certificates differ from run to run.
std::vector<uint8_t> selfSigned(gnutls_pk_algorithm_t algorithm, unsigned bits) {
  gnutls_x509_privkey_t key = nullptr;
  gnutls_x509_crt_t crt = nullptr;
  gnutls_x509_privkey_init(&key);
  gnutls_x509_crt_init(&crt);
  int rv = gnutls_x509_privkey_generate(key, algorithm, bits, 0);
  const unsigned char serial[] = {0x12, 0x34};
  const std::string name = "7f3a9c";
  if (rv >= 0) rv = gnutls_x509_crt_set_version(crt, 3);
  if (rv >= 0) rv = gnutls_x509_crt_set_serial(crt, serial, sizeof serial);
  if (rv >= 0) rv = gnutls_x509_crt_set_activation_time(crt, 1577836800);
  // GnuTLS takes -1 as a certificate with no well-defined expiry date.
  if (rv >= 0) rv = gnutls_x509_crt_set_expiration_time(crt, static_cast<time_t>(-1));
  if (rv >= 0) {
    rv = gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, name.data(),
                                       static_cast<unsigned>(name.size()));
  }
  if (rv >= 0) rv = gnutls_x509_crt_set_key(crt, key);
  // Passing crt as its own issuer makes it self-signed. Signing comes last because the signature
  // covers the fields set above.
  if (rv >= 0) rv = gnutls_x509_crt_sign2(crt, crt, key, GNUTLS_DIG_SHA512, 0);
  gnutls_datum_t der{};
  if (rv >= 0) rv = gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_DER, &der);
  if (rv < 0) {
    std::fprintf(stderr, "certificate: %s\n", gnutls_strerror(rv));
    std::exit(1);
  }
  // GnuTLS allocated the DER buffer, so it is copied out before gnutls_free releases it.
  std::vector<uint8_t> out(der.data, der.data + der.size);
  gnutls_free(der.data);
  gnutls_x509_crt_deinit(crt);
  gnutls_x509_privkey_deinit(key);
  return out;
}

// A literal converts to a string_view up to its first NUL, so a reason with an embedded NUL would
// be cut short here.
std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <fuzz/corpus>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path corpus = argv[1];
  writeSeed(corpus, "TlsIdentityFuzz", "ed25519", selfSigned(GNUTLS_PK_EDDSA_ED25519, 256));
  writeSeed(corpus, "TlsIdentityFuzz", "p256", selfSigned(GNUTLS_PK_ECDSA, 256));
  writeSeed(corpus, "ReasonTextFuzz", "plain", bytes("viewer closed"));
  // Valid two- and three-byte sequences without control characters, which the target expects back
  // unchanged.
  writeSeed(corpus, "ReasonTextFuzz", "utf8", bytes("Sitzung beendet \xE2\x80\x93 gr\xC3\xBC\xC3\x9F"));
  // 0x28 is no continuation byte after 0xC3, and the last sequence has three of its four bytes, so
  // the target expects escapes. The backslash must be escaped too, since the target accepts one
  // only as the start of \xNN.
  writeSeed(corpus, "ReasonTextFuzz", "invalid", bytes("bad \xC3\x28 back\\slash \xF0\x9F\x98"));
  writeSeed(corpus, "ReasonTextFuzz", "empty", {});

  using namespace halvern::peer_link::detail;
  // The target cuts its input into reads of 1 + chunk % 64 bytes, so 7 gives 8-byte reads and 63
  // the largest, 64 bytes.
  const auto withChunk = [](uint8_t chunk, std::vector<uint8_t> rest) {
    rest.insert(rest.begin(), chunk);
    return rest;
  };
  RelayKey key{};
  key.fill(0xab);
  std::vector<uint8_t> session;
  // The frames are joined back to back. Read 8 bytes at a time, their payloads of 64 and 40 bytes
  // span several reads, so the reader has to join pieces.
  for (const auto& frame : {RelayFrame{RelayFrameType::proof, key, std::vector<uint8_t>(64, 1)},
                            RelayFrame{RelayFrameType::send, key, std::vector<uint8_t>(40, 2)},
                            RelayFrame{RelayFrameType::ping, {}, std::vector<uint8_t>(8, 3)}}) {
    const auto bytes = encodeRelayFrame(frame);
    session.insert(session.end(), bytes.begin(), bytes.end());
  }
  writeSeed(corpus, "RelayFrameReaderFuzz", "session", withChunk(7, session));
  writeSeed(corpus, "RelayFrameReaderFuzz", "proof-only",
            withChunk(63, encodeRelayFrame({RelayFrameType::proof, key, std::vector<uint8_t>(64, 9)})));
  const RelayProbe::Id id{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  writeSeed(corpus, "RelayProbeFuzz", "request", RelayProbe::encodeRequest(id));
  // The target takes the id from the input itself, starting at byte 5, so an answer needs no
  // separate id in its seed.
  writeSeed(corpus, "RelayProbeFuzz", "answer-v4",
            RelayProbe::encodeResponse(id, {boost::asio::ip::make_address("192.0.2.1"), 7842}));
  writeSeed(corpus, "RelayProbeFuzz", "answer-v6",
            RelayProbe::encodeResponse(id, {boost::asio::ip::make_address("2001:db8::5"), 40000}));
  return 0;
}
