/*
 * Gives the pairing tests short builders for messages and expected actions, and joins a real host
 * machine to a real client machine. In a PairingExchange, open() delivers the Mac's offer; after
 * that every send calls straight into the other machine, so a whole run of replies finishes before
 * the first call returns. Time moves only when the test moves the clock.
 */
#pragma once

// Contexts, nonces and a two-machine exchange the pairing tests share.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admission/PairingClientMachine.hpp"
#include "admission/PairingHostMachine.hpp"
#include "admission/tests/AdmissionFixtures.hpp"
#include "base/Clock.hpp"
#include "trust-crypto/Base64URL.hpp"
#include "trust-crypto/PairCommit.hpp"

namespace halvern::admission::testing {

using viewer_protocol::ControlMessage;
using viewer_protocol::PairingMethod;
using viewer_protocol::PairingPurpose;
using viewer_protocol::PairState;
using viewer_protocol::PairStatus;
using viewer_protocol::SessionEndReason;

// Times are in microseconds, the unit nowMicros() returns.
inline constexpr uint64_t kSecond = 1'000'000;
inline constexpr char kGrant[] = "0123456789abcdef0123456789abcdef";

// A static inside an inline function is one object for the whole program, so the reference stays
// valid. The two nonces hold different bytes, so a mix-up of the sides shows.
inline const Bytes& nonceMac() {
  static const Bytes n(32, 0xA1);
  return n;
}
inline const Bytes& nonceDevice() {
  static const Bytes n(32, 0xB2);
  return n;
}

// Only the grant depends on the purpose; everything else is the same for owner and guest.
inline PairingContext context(PairingPurpose purpose) {
  return PairingContext{appKey(0x33).publicKey(), appDevice("Pixel"), appIdentity(5),
                        purpose == PairingPurpose::guest ? std::optional<std::string>(kGrant) : std::nullopt};
}

inline std::string b64(const Bytes& bytes) { return trust_crypto::Base64URL::encode(bytes); }

// These builders encode whatever length they get, so tests can also make messages the machines
// must refuse.
inline ControlMessage pairStart(const Bytes& commit) { return ControlMessage::pairStart{{b64(commit)}}; }
inline ControlMessage pairReveal(const Bytes& nonce) { return ControlMessage::pairReveal{{b64(nonce)}}; }
inline ControlMessage pairNonce(const Bytes& nonce) { return ControlMessage::pairNonce{{b64(nonce)}}; }
inline ControlMessage statusMessage(PairStatus s) { return ControlMessage::pairStatus{s}; }
inline ControlMessage sessionEnd(SessionEndReason r) { return ControlMessage::sessionEnd{r}; }

// Mind the order of the optional numbers: status(state, {}, 120) leaves the tries unset and sets
// expiresIn.
inline PairStatus status(PairState state, std::optional<int64_t> triesLeft = std::nullopt,
                         std::optional<int64_t> expiresIn = std::nullopt,
                         std::optional<int64_t> retryAfter = std::nullopt) {
  return PairStatus{state, triesLeft, expiresIn, retryAfter};
}

inline PairingHostAction hostSends(PairStatus s) { return PairingHostAction::send{statusMessage(s)}; }
inline PairingHostAction hostEnds(SessionEndReason r) { return PairingHostAction::end{r}; }
inline PairingHostAction hostFinished(PairingOutcome o) { return PairingHostAction::finished{o}; }
inline PairingClientAction clientCloses(PairingOutcome o) { return PairingClientAction::close{o}; }
inline PairingClientAction clientSends(ControlMessage m) { return PairingClientAction::send{std::move(m)}; }

// Both machines of one pairing wired to each other over a fixed clock: what
// one sends the other receives at once, and a session ended by the Mac
// reaches the viewer as sessionEnd. Every action is kept for inspection.
struct PairingExchange {
  // Both are references and must outlive the exchange. Exchanges that share a limiter also share
  // its lock and its slot.
  PairingLimiter& limiter;
  base::FixedClock& clock;
  PairingHostMachine host;
  PairingClientMachine client;
  std::vector<PairingHostAction> hostActions;
  std::vector<PairingClientAction> clientActions;

  PairingExchange(PairingPurpose purpose, PairingLimiter& limiter, base::FixedClock& clock, bool listIsFull = false,
                  std::optional<PairingContext> clientContext = std::nullopt)
      : limiter(limiter),
        clock(clock),
        host(purpose, context(purpose), PairingTiming::standard, nonceMac(), listIsFull, clock.nowMicros()),
        client(clientContext.value_or(context(purpose)),
               PairingTiming::standard, nonceDevice()) {}

  uint64_t now() const { return clock.nowMicros(); }

  // The offer is a plain message and not an action, so it does not appear in hostActions.
  void open() { toClient(host.opening(limiter, now())); }

  void toClient(const ControlMessage& m) { runClient(client.receive(m, now())); }
  void toHost(const ControlMessage& m) { runHost(host.receive(m, now(), limiter)); }

  void runClient(const std::vector<PairingClientAction>& actions) {
    for (const auto& a : actions) {
      // Recorded before delivery, so an action stands in the lists ahead of the replies it causes.
      // Nested calls may grow clientActions safely, because the loop walks the vector that receive
      // returned.
      clientActions.push_back(a);
      if (const auto* send = a.get<PairingClientAction::send>()) toHost(send->message);
    }
  }
  void runHost(const std::vector<PairingHostAction>& actions) {
    for (const auto& a : actions) {
      hostActions.push_back(a);
      if (const auto* send = a.get<PairingHostAction::send>()) toClient(send->message);
      // The client has no link that could drop, so the end of the session is handed to it as a
      // message. A finished action is only recorded.
      if (const auto* end = a.get<PairingHostAction::end>()) toClient(sessionEnd(end->reason));
    }
  }

  // The last action of each side.
  const PairingHostAction& lastHost() const { return hostActions.back(); }
  // Both accessors need at least one recorded action, since back() on an empty vector is
  // undefined.
  const PairingClientAction& lastClient() const { return clientActions.back(); }
};

}  // namespace halvern::admission::testing
