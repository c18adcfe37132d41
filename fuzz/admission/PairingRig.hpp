/*
 * Runs both machines in one thread under a clock that moves only when the input says so. Each step
 * reads an op, calls one or both machines, and passes the returned actions to runHost or
 * runClient, which queue outgoing messages for the other side and count endings. Then check()
 * compares the machines with the limiter they leave behind. A queued message waits until a later
 * op delivers or drops it.
 */
#pragma once

// A Mac's and a viewer's pairing machines joined by two message queues that
// the fuzz input drives: it delivers, drops or replaces what each side
// sends, types codes, confirms, denies, lets time pass and starts further
// pairings on the same limiter. Checks after every step what the machines'
// headers promise: one ending per pairing and nothing after it, approval
// only for the right code or a confirmation at the Mac, the slot held
// exactly while a pairing is live, bounded limiter lists, tries that only
// fall, and that a tick at the deadline (or cancel) always ends a pairing.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "admission/PairingClientMachine.hpp"
#include "admission/PairingHostMachine.hpp"
#include "trust-crypto/Ed25519.hpp"
#include "trust-crypto/TrustIdentity.hpp"
#include "viewer-protocol/ByteReader.hpp"
#include "viewer-protocol/ControlCodec.hpp"

namespace halvern::fuzz_pairing {

using admission::PairingClientAction;
using admission::PairingClientMachine;
using admission::PairingContext;
using admission::PairingHostAction;
using admission::PairingHostMachine;
using admission::PairingLimiter;
using admission::PairingTiming;
using base::Bytes;
using viewer_protocol::ControlMessage;
using viewer_protocol::PairingMethod;
using viewer_protocol::PairingPurpose;

// Fixed bytes, so the nonces add no difference between two runs of one input; the two sides get
// different values.
inline const Bytes& nonceMac() {
  static const Bytes n(32, 0xA1);
  return n;
}
inline const Bytes& nonceDevice() {
  static const Bytes n(32, 0xB2);
  return n;
}

// Both contexts are built on the first call and shared by reference, so host and client of a
// pairing start from equal values. Only the guest one fills the last field.
inline const PairingContext& context(PairingPurpose purpose) {
  static const auto make = [](PairingPurpose p) {
    const auto mac = trust_crypto::Ed25519PrivateKey::fromSeed(Bytes(32, 0x33)).value();
    const auto device = trust_crypto::Ed25519PrivateKey::fromSeed(Bytes(32, 0x05)).value();
    return PairingContext{
        mac.publicKey(),
        {viewer_protocol::DeviceKind::app, viewer_protocol::DevicePlatform::iphone, std::nullopt, "Pixel"},
        trust_crypto::TrustIdentity::make(viewer_protocol::DeviceKind::app, device.publicKey()).value(),
        p == PairingPurpose::guest ? std::optional<std::string>("0123456789abcdef0123456789abcdef") : std::nullopt};
  };
  static const PairingContext owner = make(PairingPurpose::owner);
  static const PairingContext guest = make(PairingPurpose::guest);
  return purpose == PairingPurpose::owner ? owner : guest;
}

// Which machine the input's own messages go to.
enum class Target { host, client };

class Rig {
 public:
  Rig(PairingPurpose purpose, bool listIsFull, Target target)
      : purpose_(purpose), listIsFull_(listIsFull), target_(target), host_(make()), client_(makeClient()) {
    // The opening goes straight into the queue, not through runHost, so the client sees it only
    // when an op delivers it.
    toClient_.push_back(host_.opening(limiter_, now_));
  }

  // Runs one op from the reader; false once the input is used up.
  bool step(viewer_protocol::ByteReader& in) {
    // The remainder picks the op and the high bits pick its variant: 3 drops from toHost_, while
    // 135 (0x87) also leaves 3 but has 0x80 set and drops from toClient_.
    const auto op = in.u8();
    if (!op) return false;
    switch (*op % 11) {
      case 0: {  // the input's own message
        auto length = in.u16();
        if (!length) return false;
        // A length beyond the input is cut to what remains, so the tail still serves as a message.
        auto body = in.view(std::min<int64_t>(*length, in.remaining()));
        if (!body) return false;
        auto message = viewer_protocol::ControlCodec::decode(*body);
        if (!message) break;
        if (target_ == Target::host) {
          toHost(*message);
        } else {
          toClient(*message);
        }
        break;
      }
      case 1:
        if (!toHost_.empty()) {
          // Copied, because pop_front ends the reference front() gives.
          const auto m = toHost_.front();
          toHost_.pop_front();
          toHost(m);
        }
        break;
      case 2:
        if (!toClient_.empty()) {
          const auto m = toClient_.front();
          toClient_.pop_front();
          toClient(m);
        }
        break;
      case 3: {
        auto& queue = *op & 0x80 ? toClient_ : toHost_;
        if (!queue.empty()) queue.pop_front();
        break;
      }
      case 4: {
        std::string typed;
        if (*op & 0x80) {
          typed = client_.code().value_or("");
        } else {
          auto digits = in.u32();
          if (!digits) return false;
          // Keeps leading zeros: 1000042 becomes 42, then "000042".
          typed = std::to_string(*digits % 1'000'000);
          typed.insert(0, 6 - std::min<size_t>(typed.size(), 6), '0');
        }
        // The client's code is the reference for a right entry. A right code permits an approval
        // but does not demand one, and in a guest pairing it does not even permit it.
        const bool right = client_.code() && typed == *client_.code();
        runHost(host_.enterCode(typed, now_, limiter_), right && purpose_ == PairingPurpose::owner);
        break;
      }
      case 5: {
        // With 0x40 set the answer is an honest comparison, and two absent codes do not match.
        // Otherwise 0x80 is the answer whatever the codes are: 137 (0x89) says yes, 5 says no.
        const bool matches = *op & 0x40 ? client_.code() && client_.code() == host_.macCode() : (*op & 0x80) != 0;
        runHost(host_.confirmGuest(matches, now_, limiter_), matches && purpose_ == PairingPurpose::guest);
        break;
      }
      case 6: runHost(host_.deny(now_, limiter_), false); break;
      case 7: {
        auto step = in.u16();
        if (!step) return false;
        // The clock never goes back within a run, and both machines tick at the same new time.
        now_ += uint64_t{*step} * (*op & 0x80 ? 1'000'000 : 1'000);
        runHost(host_.tick(now_, limiter_), false);
        runClient(client_.tick(now_));
        break;
      }
      case 8: runClient(client_.choose(*op & 0x80 ? PairingMethod::fromDevice : PairingMethod::atMac, now_)); break;
      case 9: runClient(client_.cancel()); break;
      default: restart(); break;
    }
    check();
    return true;
  }

 private:
  PairingHostMachine make() {
    return PairingHostMachine(purpose_, context(purpose_), PairingTiming::standard, nonceMac(), listIsFull_, now_);
  }
  PairingClientMachine makeClient() { return PairingClientMachine(context(purpose_), PairingTiming::standard, nonceDevice()); }

  // A further pairing on the same limiter, once this one is over.
  void restart() {
    // A live host makes this a no-op. The limiter is deliberately left alone, so its starts and
    // failures carry over, while the counters, tries and queues must be reset or the old pairing
    // would trip the checks on the new one.
    if (!host_.isDone()) return;
    host_ = make();
    client_ = makeClient();
    hostFinished_ = clientClosed_ = approvals_ = 0;
    triesLeft_ = PairingTiming::standard.tries;
    toHost_.clear();
    toClient_.clear();
    toClient_.push_back(host_.opening(limiter_, now_));
  }

  // A message alone may never approve, hence false.
  void toHost(const ControlMessage& m) { runHost(host_.receive(m, now_, limiter_), false); }
  void toClient(const ControlMessage& m) { runClient(client_.receive(m, now_)); }

  void runHost(const PairingHostMachine::Actions& actions, bool approvalAllowed) {
    // Tested before the loop, so actions returned in the same batch as finished are still allowed.
    if (hostFinished_ > 0 && !actions.empty()) __builtin_trap();  // nothing after the end
    for (const auto& a : actions) {
      if (const auto* s = a.get<PairingHostAction::send>()) toClient_.push_back(s->message);
      if (const auto* e = a.get<PairingHostAction::end>()) toClient_.push_back(ControlMessage::sessionEnd{e->reason});
      if (const auto* ap = a.get<PairingHostAction::approve>()) {
        if (!approvalAllowed || ++approvals_ > 1) __builtin_trap();
        if (!(ap->identity == context(purpose_).identity)) __builtin_trap();
      }
      if (a.get<PairingHostAction::finished>() && ++hostFinished_ > 1) __builtin_trap();
    }
    // Together these two lines require that the host is done exactly when it has reported
    // finished.
    if (hostFinished_ > 0 && !host_.isDone()) __builtin_trap();
    if (host_.isDone() && hostFinished_ == 0) __builtin_trap();
  }

  void runClient(const PairingClientMachine::Actions& actions) {
    if (clientClosed_ > 0 && !actions.empty()) __builtin_trap();
    for (const auto& a : actions) {
      if (const auto* s = a.get<PairingClientAction::send>()) toHost_.push_back(s->message);
      if (a.get<PairingClientAction::close>() && ++clientClosed_ > 1) __builtin_trap();
    }
  }

  void check() {
    if (host_.holdsSlot() != limiter_.active) __builtin_trap();
    if (host_.isDone() && host_.holdsSlot()) __builtin_trap();
    const auto& t = limiter_.timing();
    // The starts list may be full, but failures must stay strictly below the lock count after each
    // step.
    if (static_cast<int64_t>(limiter_.starts.size()) > t.startsPerHour) __builtin_trap();
    if (static_cast<int64_t>(limiter_.failures.size()) >= t.failuresBeforeLock) __builtin_trap();
    // triesLeft_ holds the value from the previous check, so going from 3 to 4 traps; restart()
    // sets it back to the full count.
    if (host_.triesLeft() < 0 || host_.triesLeft() > triesLeft_) __builtin_trap();
    triesLeft_ = host_.triesLeft();
    // A tick at the deadline ends a live pairing on either side.
    if (!host_.isDone()) {
      // Works on copies of both machine and limiter, since the tick changes them and the real
      // pairing must go on. The later of now_ and the deadline is used so the trial never runs
      // backwards.
      PairingHostMachine later = host_;
      PairingLimiter laterLimiter = limiter_;
      (void)later.tick(std::max(now_, later.deadline()), laterLimiter);
      if (!later.isDone() || laterLimiter.active) __builtin_trap();
    }
    if (client_.phase().isLive()) {
      PairingClientMachine later = client_;
      // A live client may have no deadline; then only the cancel check below applies.
      if (later.deadline()) {
        (void)later.tick(std::max(now_, *later.deadline()));
        if (later.phase().isLive()) __builtin_trap();
      }
      PairingClientMachine cancelled = client_;
      (void)cancelled.cancel();
      // Idle is the one phase that may still count as live after a cancel.
      if (cancelled.phase().isLive() && cancelled.phase().kind() != PairingClientMachine::PhaseKind::idle) {
        __builtin_trap();
      }
    }
  }

  // Declaration order matters: make() reads purpose_, listIsFull_ and now_ while host_ is being
  // initialised, so these must stay above host_.
  PairingPurpose purpose_;
  bool listIsFull_;
  Target target_;
  uint64_t now_ = 9'000'000'000;
  PairingLimiter limiter_;
  PairingHostMachine host_;
  PairingClientMachine client_;
  std::deque<ControlMessage> toHost_, toClient_;
  int hostFinished_ = 0, clientClosed_ = 0, approvals_ = 0;
  int64_t triesLeft_ = PairingTiming::standard.tries;
};

}  // namespace halvern::fuzz_pairing
