// Writes the seed inputs of the pairing fuzz targets from an honest owner
// and guest pairing between our own machines: op streams that deliver each
// side's messages, and streams that carry the same messages as the control
// codec encodes them. Usage: admission_fuzz_seeds <fuzz/corpus>
#include <cstdio>
#include <functional>
#include <string>

#include "fuzz/SeedFile.hpp"
#include "fuzz/admission/PairingRig.hpp"
#include "trust-crypto/TrustStatement.hpp"

namespace {

using namespace halvern::fuzz_pairing;
using halvern::fuzz_seeds::Script;
using halvern::fuzz_seeds::writeSeed;

std::vector<uint8_t> body(const ControlMessage& m) {
  auto text = halvern::viewer_protocol::ControlCodec::encodeBody(m);
  if (!text) std::exit(1);
  return {text->begin(), text->end()};
}

// One honest pairing; returns what each side sent, in order.
void honest(PairingPurpose purpose, std::vector<ControlMessage>& fromHost, std::vector<ControlMessage>& fromClient) {
  uint64_t now = 9'000'000'000;
  PairingLimiter limiter;
  PairingHostMachine host(purpose, context(purpose), PairingTiming::standard, nonceMac(), false, now);
  PairingClientMachine client(context(purpose), PairingTiming::standard, nonceDevice());
  std::deque<ControlMessage> toHost, toClient{host.opening(limiter, now)};
  fromHost.push_back(toClient.front());
  const auto runHost = [&](const PairingHostMachine::Actions& actions) {
    for (const auto& a : actions) {
      if (const auto* s = a.get<PairingHostAction::send>()) {
        toClient.push_back(s->message);
        fromHost.push_back(s->message);
      }
    }
  };
  std::function<void(const PairingClientMachine::Actions&)> runClient;
  runClient = [&](const PairingClientMachine::Actions& actions) {
    for (const auto& a : actions) {
      if (const auto* s = a.get<PairingClientAction::send>()) {
        toHost.push_back(s->message);
        fromClient.push_back(s->message);
      }
      if (a.get<PairingClientAction::chooseMethod>()) runClient(client.choose(PairingMethod::atMac, now));
    }
  };
  for (int round = 0; round < 8; ++round) {
    while (!toClient.empty()) {
      const auto m = toClient.front();
      toClient.pop_front();
      runClient(client.receive(m, now));
    }
    while (!toHost.empty()) {
      const auto m = toHost.front();
      toHost.pop_front();
      runHost(host.receive(m, now, limiter));
    }
    if (client.code() && !host.isDone()) {
      runHost(purpose == PairingPurpose::owner ? host.enterCode(*client.code(), now, limiter)
                                               : host.confirmGuest(true, now, limiter));
    }
    now += 1'000'000;
  }
}

// Statements for TrustedDeviceStoreApplyFuzz: op streams of statements made
// from fields, and one our signer made, as raw bytes.
void statementSeeds(const std::filesystem::path& corpus) {
  Script fields;
  fields.u8(1).u8(0).u8(128).u8(5).u8(7);  // device 5, vouched, issued now
  fields.u8(2);                             // replayed
  fields.u8(4);                             // removed
  fields.u8(1).u8(0).u8(128).u8(5).u8(8);   // vouched again after the removal
  fields.u8(1 | 0x80).u8(3).u8(128).u8(6).u8(9);  // signed by an untrusted device
  fields.u8(1 | 0x40).u8(0).u8(128).u8(7).u8(1);  // for another Mac
  fields.u8(1).u8(0).u8(0).u8(8).u8(2);           // stale
  fields.u8(3 | 0x80).u8(40).u8(5);
  writeSeed(corpus, "TrustedDeviceStoreApplyFuzz", "fields", fields.bytes());

  const auto voucher = halvern::trust_crypto::Ed25519PrivateKey::fromSeed(Bytes(32, 1)).value();
  const auto device = halvern::trust_crypto::Ed25519PrivateKey::fromSeed(Bytes(32, 7)).value();
  auto statement = halvern::trust_crypto::TrustStatement::sign(
      "mac-1", Bytes(32, 0x42),
      {halvern::viewer_protocol::DeviceKind::app, halvern::viewer_protocol::DevicePlatform::iphone, std::nullopt, "m"},
      halvern::trust_crypto::TrustIdentity::make(halvern::viewer_protocol::DeviceKind::app, device.publicKey()).value(),
      1'780'000'000, Bytes(16, 3), voucher);
  if (!statement) std::exit(1);
  auto bytes = statement->encoded();
  bytes.resize((bytes.size() + 3) / 4 * 4, 0);
  Script raw;
  raw.u8(0).u8(static_cast<uint8_t>(bytes.size() / 4)).raw(bytes);
  writeSeed(corpus, "TrustedDeviceStoreApplyFuzz", "signed-statement", raw.bytes());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <fuzz/corpus>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path corpus = argv[1];
  statementSeeds(corpus);
  for (const auto purpose : {PairingPurpose::owner, PairingPurpose::guest}) {
    const std::string name = purpose == PairingPurpose::owner ? "owner" : "guest";
    const uint8_t first = purpose == PairingPurpose::owner ? 0 : 1;
    const uint8_t approve = purpose == PairingPurpose::owner ? 4 | 0x80 : 5 | 0x40;
    // Both sides honest, delivered by the ops; the same for both targets.
    Script delivered;
    delivered.u8(first);
    for (int round = 0; round < 5; ++round) {
      delivered.u8(2).u8(2).u8(8).u8(1).u8(1);
      if (round == 3) delivered.u8(approve);
      delivered.u8(7 | 0x80).u16(1);
    }
    delivered.u8(10);
    writeSeed(corpus, "PairingHostMachineFuzz", name + "-delivered", delivered.bytes());
    writeSeed(corpus, "PairingClientMachineFuzz", name + "-delivered", delivered.bytes());

    std::vector<ControlMessage> fromHost, fromClient;
    honest(purpose, fromHost, fromClient);
    // The host target gets the client's messages as encoded bytes.
    Script toHost;
    toHost.u8(first).u8(2).u8(8);
    for (const auto& m : fromClient) toHost.u8(0).block(body(m)).u8(2).u8(2);
    toHost.u8(approve).u8(2);
    writeSeed(corpus, "PairingHostMachineFuzz", name + "-encoded", toHost.bytes());
    // The client target gets the host's.
    Script toClient;
    toClient.u8(first).u8(3 | 0x80);
    for (const auto& m : fromHost) toClient.u8(0).block(body(m)).u8(8).u8(1).u8(1);
    writeSeed(corpus, "PairingClientMachineFuzz", name + "-encoded", toClient.bytes());
  }
  return 0;
}
