/*
 * Runs DTLS between two transports in memory, with pump standing in for the network by handing
 * each side's polled datagrams to the other. The fixture generates a fresh certificate for each
 * role, and make ties a transport to its own certificate, its role and the fingerprint it expects
 * from the peer. The tests start only the client, pump until both sides are quiet, and then read
 * the states and the application data.
 */
#include "browser-webrtc/src/stack/DtlsTransport.hpp"

#include <gtest/gtest.h>

#include <string>

namespace halvern::browser_webrtc::stack {
namespace {

// Moves datagrams between two transports until neither has more to say;
// `maxDatagram` reports the largest datagram seen.
void pump(DtlsTransport& a, DtlsTransport& b, size_t* maxDatagram = nullptr) {
  // A round that moves nothing ends the loop, and the cap of 50 stops two sides that would keep
  // answering each other. No timer is driven here, so a dropped datagram would not be sent again.
  for (int round = 0; round < 50; ++round) {
    bool moved = false;
    while (auto d = a.pollDatagram()) {
      if (maxDatagram) *maxDatagram = std::max(*maxDatagram, d->size());
      b.handleDatagram(*d);
      moved = true;
    }
    // This side is drained second, so its answers to what it has just received travel back in the
    // same round.
    while (auto d = b.pollDatagram()) {
      if (maxDatagram) *maxDatagram = std::max(*maxDatagram, d->size());
      a.handleDatagram(*d);
      moved = true;
    }
    if (!moved) return;
  }
}

class DtlsTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto a = Certificate::generate();
    auto b = Certificate::generate();
    // A fatal failure in SetUp keeps the test body from running, so the tests can dereference both
    // optionals unchecked.
    ASSERT_TRUE(a && b);
    clientCert_ = *a;
    serverCert_ = *b;
  }
  std::unique_ptr<DtlsTransport> make(const Certificate& own, DtlsTransport::Role role, Fingerprint expected,
                                      size_t mtu = 1200) {
    auto t = DtlsTransport::make(own, role, std::move(expected), DtlsTransport::Config{mtu});
    EXPECT_TRUE(t) << t.error().message;
    // The failure above is not fatal, so a null pointer can reach the caller, which has to assert
    // on it before use.
    return t ? std::move(*t) : nullptr;
  }
  std::optional<Certificate> clientCert_;
  std::optional<Certificate> serverCert_;
};

TEST_F(DtlsTransportTest, HandshakeCarriesDataBothWays) {
  for (const size_t mtu : {1200u, 600u}) {
    SCOPED_TRACE(mtu);
    auto client = make(*clientCert_, DtlsTransport::Role::client, serverCert_->fingerprint(), mtu);
    auto server = make(*serverCert_, DtlsTransport::Role::server, clientCert_->fingerprint(), mtu);
    ASSERT_TRUE(client && server);
    // The server needs no start call: it reacts to the first datagram pumped to it.
    client->start();
    size_t largest = 0;
    pump(*client, *server, &largest);
    ASSERT_EQ(client->state(), DtlsTransport::State::connected) << client->reason();
    ASSERT_EQ(server->state(), DtlsTransport::State::connected) << server->reason();
    // The figure covers the handshake only, since the later pump calls pass no pointer for it.
    EXPECT_LE(largest, mtu);
    EXPECT_EQ(client->remoteFingerprint(), serverCert_->fingerprint());
    EXPECT_EQ(server->remoteFingerprint(), clientCert_->fingerprint());
    const std::vector<uint8_t> hello{'h', 'i'};
    ASSERT_TRUE(client->send(hello));
    // Data given to send leaves through pollDatagram, so it has to be pumped before the other side
    // can read it.
    pump(*client, *server);
    EXPECT_EQ(server->pollApplicationData(), hello);
    ASSERT_TRUE(server->send(hello));
    pump(*client, *server);
    EXPECT_EQ(client->pollApplicationData(), hello);
    // close_notify ends the other side's transport.
    client->close();
    pump(*client, *server);
    EXPECT_EQ(server->state(), DtlsTransport::State::closed);
  }
}

TEST_F(DtlsTransportTest, FingerprintMismatchFailsBothRoles) {
  struct Case {
    const char* name;
    bool clientChecksWrong;  // else the server expects a wrong one
  };
  const Case cases[] = {{"server refuses client", false}, {"client refuses server", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both start as true copies, and one flipped bit in one of them makes exactly one side reject
    // a certificate that is otherwise in order.
    Fingerprint wrongServer = serverCert_->fingerprint();
    Fingerprint wrongClient = clientCert_->fingerprint();
    (c.clientChecksWrong ? wrongServer : wrongClient).digest[5] ^= 0x10;
    auto client = make(*clientCert_, DtlsTransport::Role::client, wrongServer);
    auto server = make(*serverCert_, DtlsTransport::Role::server, wrongClient);
    ASSERT_TRUE(client && server);
    client->start();
    pump(*client, *server);
    // Only one side sees a mismatch, so the other can fail only through what the pump brings it.
    EXPECT_EQ(client->state(), DtlsTransport::State::failed);
    EXPECT_EQ(server->state(), DtlsTransport::State::failed);
    EXPECT_FALSE(client->send(std::vector<uint8_t>{1}));
  }
}

TEST_F(DtlsTransportTest, CertificateRoundTripsThroughDer) {
  const auto again = Certificate::fromDer(serverCert_->certificateDer(), serverCert_->privateKeyDer());
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->fingerprint(), serverCert_->fingerprint());
  EXPECT_EQ(again->fingerprint().digest.size(), 32u);
  // A key of another certificate, empty and garbage input are refused.
  EXPECT_FALSE(Certificate::fromDer(serverCert_->certificateDer(), clientCert_->privateKeyDer()));
  EXPECT_FALSE(Certificate::fromDer({}, serverCert_->privateKeyDer()));
  const std::vector<uint8_t> junk{1, 2, 3};
  EXPECT_FALSE(Certificate::fromDer(junk, serverCert_->privateKeyDer()));
}

TEST_F(DtlsTransportTest, LostFlightIsRetransmitted) {
  auto client = make(*clientCert_, DtlsTransport::Role::client, serverCert_->fingerprint());
  client->start();
  ASSERT_TRUE(client->pollDatagram());  // the ClientHello, lost
  // With the current time given as 0, the result reads directly as a delay in microseconds.
  const auto next = client->nextTimeout(0);
  ASSERT_TRUE(next);
  // OpenSSL's first retransmission timer is one second.
  EXPECT_GT(*next, 500'000u);
  EXPECT_LE(*next, 1'000'000u);
}

}  // namespace
}  // namespace halvern::browser_webrtc::stack
