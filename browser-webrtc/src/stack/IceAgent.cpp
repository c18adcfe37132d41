/*
 * Runs the controlled side of ICE over UDP as a state machine without sockets or clock: datagrams,
 * candidates and times go in, and datagrams and state changes come out of queues the caller polls.
 * Local and remote candidates are crossed into pairs, which handleTimeout checks at a paced rate
 * and handleRequest checks at once when the peer's own check arrives. A pair is selected when our
 * check on it has succeeded and the peer has nominated it, in whichever order the two happen. From
 * then on, consent requests on the selected pair decide between connected, disconnected and
 * failed. The remote credentials have to be set before any check goes out, since they name and
 * sign each request.
 */
#include "browser-webrtc/src/stack/IceAgent.hpp"

#include <algorithm>
#include <array>

#include "browser-webrtc/src/stun/Message.hpp"
#include "browser-webrtc/src/stun/StunConstants.hpp"
#include "browser-webrtc/src/stun/Writer.hpp"

namespace halvern::browser_webrtc::stack {
namespace {

// Consent requests are not retransmitted, so unanswered ones pile up; beyond this many,
// sendConsent forgets the oldest.
constexpr size_t kMaxConsentsInFlight = 8;
// Sent as a hundreds digit and a remainder, so 487 becomes the bytes 4 and 87.
constexpr uint16_t kErrorRoleConflict = 487;

std::span<const uint8_t> asSpan(const std::string& s) {
  return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// RFC 8445 6.1.2.3, with the remote peer controlling.
uint64_t pairPriority(uint32_t controlling, uint32_t controlled) {
  // Widened to 64 bits first, because the smaller priority is shifted by 32. With g = 3 and d = 2
  // the result is 2 * 2^32 + 6 + 1; swapping the two values loses only the final 1, which breaks
  // the tie.
  const uint64_t g = controlling;
  const uint64_t d = controlled;
  return (std::min(g, d) << 32) + 2 * std::max(g, d) + (g > d ? 1 : 0);
}

// The first byte of a STUN message is 0 to 3, which keeps it apart from DTLS on the same socket.
// An empty datagram is not STUN.
bool isStun(std::span<const uint8_t> bytes) { return !bytes.empty() && bytes[0] < 4; }

// A message with a FINGERPRINT must carry a valid one.
bool fingerprintOk(const stun::Message& m) { return !m.hasFingerprint() || m.verifyFingerprint(); }

}  // namespace

IceAgent::IceAgent(Config config, stun::RandomSource random) : config_(config), random_(std::move(random)) {
  std::array<uint8_t, 8> tie{};
  random_(tie);
  // The first random byte ends up as the most significant; writeRequest writes the value back out
  // in the same order.
  for (const uint8_t b : tie) tieBreaker_ = (tieBreaker_ << 8) | b;
  generateLocalCredentials();
}

void IceAgent::generateLocalCredentials() {
  // ice-chars, 8 for the ufrag and 24 for the password (at least 128 bits).
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // The alphabet has 64 characters and 256 is a multiple of 64, so masking with 63 picks each with
  // equal chance. Each character carries 6 bits: 48 for the ufrag and 144 for the password.
  const auto make = [this](size_t length) {
    std::vector<uint8_t> raw(length);
    random_(raw);
    std::string out;
    for (const uint8_t b : raw) out += kAlphabet[b & 63];
    return out;
  };
  localUfrag_ = make(8);
  localPwd_ = make(24);
}

// A later call replaces just the credentials; pairs, state and pacing stay as they are. Setting
// the pacing time to now lets the first ordinary check leave on the next handleTimeout.
void IceAgent::setRemoteCredentials(std::string ufrag, std::string pwd, uint64_t nowMicros) {
  remoteUfrag_ = std::move(ufrag);
  remotePwd_ = std::move(pwd);
  if (!started_) {
    started_ = true;
    nextPacing_ = nowMicros;
    setState(State::checking);
  }
}

void IceAgent::restart(std::string remoteUfrag, std::string remotePwd, uint64_t nowMicros) {
  generateLocalCredentials();
  remoteUfrag_ = std::move(remoteUfrag);
  remotePwd_ = std::move(remotePwd);
  // Pairs hold indices into remotes_, so both lists have to be emptied together. The local
  // candidates stay and are paired again as remote ones are added.
  remotes_.clear();
  pairs_.clear();
  consents_.clear();
  started_ = true;
  nextPacing_ = nowMicros;
  // The old path keeps its grace: consent restarts from now.
  lastConsentAnswer_ = nowMicros;
  nextConsent_ = nowMicros + consentDelay();
  // Without a priority to beat, any nominated pair of the new check list can take over, and
  // handleTimeout resumes ordinary checks although a pair is still selected.
  selectedPriority_.reset();
  if (!selected_) setState(State::checking);
}

void IceAgent::addLocalCandidate(const Candidate& candidate) {
  // The base is the address checks are sent from, so a candidate without one cannot be paired.
  if (!candidate.base || candidate.component != 1) return;
  // Host and server-reflexive candidates with the same base make one entry; the first to arrive
  // sets the priority used in pairs and checks.
  if (findLocal(*candidate.base)) return;
  locals_.push_back(Local{candidate, *candidate.base});
  pairLocal(locals_.size() - 1);
}

bool IceAgent::addRemoteCandidate(const Candidate& candidate) {
  if (candidate.component != 1) return false;
  const auto address = candidate.udpAddress();
  if (!address) return false;
  // An address already learned from the peer's check keeps its peer-reflexive entry, with the
  // priority that check gave.
  for (const auto& r : remotes_) {
    if (r.address == *address) return false;
  }
  remotes_.push_back(Remote{*address, candidate.priority, candidate.type});
  pairRemote(remotes_.size() - 1);
  return true;
}

void IceAgent::pairLocal(size_t local) {
  for (size_t r = 0; r < remotes_.size(); ++r) addPair(local, r);
}

void IceAgent::pairRemote(size_t remote) {
  for (size_t l = 0; l < locals_.size(); ++l) addPair(l, remote);
}

// Adds a pair in the waiting state unless the two addresses cannot reach each other or are paired
// already. It may reallocate pairs_, so no reference to a Pair may be held across a call.
void IceAgent::addPair(size_t local, size_t remote) {
  const auto& l = locals_[local];
  const auto& r = remotes_[remote];
  if (l.base.address().is_v4() != r.address.address().is_v4()) return;
  // Loopback talks only to loopback.
  if (l.base.address().is_loopback() != r.address.address().is_loopback()) return;
  if (findPair(l.base, r.address)) return;  // a server-reflexive candidate shares its base's pairs
  Pair p;
  p.local = local;
  p.remote = remote;
  // The remote priority goes first because the peer is the controlling side.
  p.priority = pairPriority(r.priority, l.candidate.priority);
  pairs_.push_back(p);
}

// Compares addresses rather than indices, so it serves both for a datagram's endpoints and for
// finding duplicates when pairs are added. The indices stay valid because locals_ only grows and
// remotes_ is emptied together with pairs_.
std::optional<size_t> IceAgent::findPair(const base::SocketAddress& local, const base::SocketAddress& remote) const {
  for (size_t i = 0; i < pairs_.size(); ++i) {
    if (locals_[pairs_[i].local].base == local && remotes_[pairs_[i].remote].address == remote) return i;
  }
  return std::nullopt;
}

std::optional<size_t> IceAgent::findLocal(const base::SocketAddress& base) const {
  for (size_t i = 0; i < locals_.size(); ++i) {
    if (locals_[i].base == base) return i;
  }
  return std::nullopt;
}

// A routing test that changes nothing and checks no integrity; handleStun does that afterwards.
bool IceAgent::accepts(const base::SocketAddress& source, const base::SocketAddress& destination,
                       std::span<const uint8_t> bytes) const {
  if (isStun(bytes)) {
    const auto m = stun::Message::parse(bytes);
    if (!m || m->method() != stun::kBinding) return false;
    if (m->messageClass() == stun::MessageClass::request) {
      const auto user = m->attr(stun::attr::kUsername);
      if (!user) return false;
      const std::string_view name(reinterpret_cast<const char*>(user->value.data()), user->value.size());
      // The sender puts the receiver's ufrag first. With a local ufrag of "abcd", "abcd:wxyz"
      // matches, while "abcde:wxyz" fails on the colon and "abcd" on the length.
      return name.size() > localUfrag_.size() && name.starts_with(localUfrag_) && name[localUfrag_.size()] == ':';
    }
    const auto id = m->transactionId();
    // Only transactions still open count, so a late answer to a check that was settled or cleared
    // by a restart is not claimed.
    for (const auto& p : pairs_) {
      if (p.state == PairState::inProgress && p.transaction == id) return true;
    }
    for (const auto& c : consents_) {
      if (c.transaction == id) return true;
    }
    return false;
  }
  // Tested apart from the pairs because after a restart the selected path may have no pair, yet it
  // still carries data.
  if (selected_ && selected_->local == destination && selected_->remote == source) return true;
  const auto p = findPair(destination, source);
  return p && (pairs_[*p].peerValidated || pairs_[*p].state == PairState::succeeded);
}

void IceAgent::handleStun(const base::SocketAddress& source, const base::SocketAddress& destination,
                          std::span<const uint8_t> bytes, uint64_t nowMicros) {
  const auto m = stun::Message::parse(bytes);
  // Both handlers parse the bytes again and use the result without a test, so they rely on this
  // check having passed. Indications match neither branch and are dropped.
  if (!m || m->method() != stun::kBinding) return;
  if (m->messageClass() == stun::MessageClass::request) {
    handleRequest(source, destination, bytes, nowMicros);
  } else if (m->messageClass() == stun::MessageClass::success || m->messageClass() == stun::MessageClass::error) {
    handleResponse(source, destination, bytes, nowMicros);
  }
}

void IceAgent::noteData(const base::SocketAddress& source, const base::SocketAddress& destination) {
  // Stored as local then remote, the order dataPath returns, hence the swap of the arguments.
  lastDataPath_ = std::make_pair(destination, source);
}

// Authenticates the peer's check, answers it, then learns from it: the source may become a new
// remote candidate, the pair is marked validated and perhaps nominated, and a check of our own
// goes back. Refused requests get no answer.
void IceAgent::handleRequest(const base::SocketAddress& source, const base::SocketAddress& destination,
                             std::span<const uint8_t> bytes, uint64_t nowMicros) {
  const auto m = stun::Message::parse(bytes);
  ++stats_.requestsReceived;
  const auto user = m->attr(stun::attr::kUsername);
  const bool userOk = user && [&] {
    const std::string_view name(reinterpret_cast<const char*>(user->value.data()), user->value.size());
    return name.size() > localUfrag_.size() && name.starts_with(localUfrag_) && name[localUfrag_.size()] == ':';
  }();
  // The peer signs its requests with our password, and our answers are signed with the same one.
  if (!userOk || !fingerprintOk(*m) || !m->verifyIntegrity(asSpan(localPwd_))) {
    ++stats_.requestsRefused;
    return;
  }
  const auto id = m->transactionId();
  std::array<uint8_t, 256> buffer{};
  // We never take the controlling role: a controlled peer is told to.
  if (m->attr(stun::attr::kIceControlled)) {
    stun::Writer w(buffer, stun::messageType(stun::kBinding, stun::MessageClass::error), id);
    const std::array<uint8_t, 4> code{0, 0, kErrorRoleConflict / 100, kErrorRoleConflict % 100};
    w.attr(stun::attr::kErrorCode, code);
    w.integrity(asSpan(localPwd_));
    w.fingerprint();
    if (const auto n = w.finish()) {
      transmits_.push_back(Transmit{destination, source, std::vector<uint8_t>(buffer.begin(), buffer.begin() + *n)});
    }
    return;
  }
  stun::Writer w(buffer, stun::messageType(stun::kBinding, stun::MessageClass::success), id);
  // Tells the peer the address its request came from, as seen here.
  w.attrXorAddress(stun::attr::kXorMappedAddress, source);
  w.integrity(asSpan(localPwd_));
  w.fingerprint();
  if (const auto n = w.finish()) {
    transmits_.push_back(Transmit{destination, source, std::vector<uint8_t>(buffer.begin(), buffer.begin() + *n)});
  }
  // Before the remote credentials are known the request is answered but nothing is learned from
  // it, as a check in return could not be signed.
  if (!started_) return;

  // A source we do not know is a peer-reflexive candidate (RFC 8445 7.3.1.3).
  std::optional<size_t> remote;
  for (size_t i = 0; i < remotes_.size(); ++i) {
    if (remotes_[i].address == source) remote = i;
  }
  if (!remote) {
    uint32_t priority = 0;
    // A request without PRIORITY still yields a candidate, ranked lowest with 0.
    if (const auto p = m->attr(stun::attr::kPriority)) priority = stun::readU32(p->value).value_or(0);
    remotes_.push_back(Remote{source, priority, Candidate::Type::prflx});
    remote = remotes_.size() - 1;
    ++stats_.peerReflexiveLearned;
    pairRemote(*remote);
  }
  const auto pairIndex = findPair(destination, source);
  // No pair exists when the destination is not a known local base, or when addPair turned the
  // combination down.
  if (!pairIndex) return;
  Pair& pair = pairs_[*pairIndex];
  pair.peerValidated = true;
  lastDataPath_ = std::make_pair(destination, source);
  // The nomination stays on the pair until a restart clears it, so it may come before our own
  // check has succeeded; handleResponse then completes the selection.
  if (m->attr(stun::attr::kUseCandidate)) pair.nominatedByPeer = true;
  // Triggered check (RFC 8445 7.3.1.4), sent at once.
  if (pair.state == PairState::waiting || pair.state == PairState::failed) {
    pair.triggered = true;
    sendCheck(pair, nowMicros, true);
  }
  // Covers the case where our check succeeded first and the nomination comes now.
  maybeSelect(*pairIndex, nowMicros);
}

void IceAgent::handleResponse(const base::SocketAddress& source, const base::SocketAddress& destination,
                              std::span<const uint8_t> bytes, uint64_t nowMicros) {
  const auto m = stun::Message::parse(bytes);
  // Answers to our requests are signed with the remote password. After a restart has replaced it,
  // answers signed with the old one fail here.
  if (!fingerprintOk(*m) || !m->verifyIntegrity(asSpan(remotePwd_))) return;
  const auto id = m->transactionId();
  const bool success = m->messageClass() == stun::MessageClass::success;
  // Consent answers are matched before checks, as they belong to the selected path and not to a
  // pair.
  for (auto it = consents_.begin(); it != consents_.end(); ++it) {
    if (it->transaction != id) continue;
    // Only a success from the selected path itself renews consent. An error or an answer from
    // elsewhere uses up the transaction and leaves the silence running.
    if (success && selected_ && selected_->remote == source && selected_->local == destination) {
      ++stats_.responsesReceived;
      lastConsentAnswer_ = nowMicros;
      selected_->rttMicros = nowMicros - it->sentAt;
      if (state_ == State::disconnected) setState(State::connected);
    }
    // Erasing invalidates the iterator, so the loop must not go on.
    consents_.erase(it);
    return;
  }
  for (size_t i = 0; i < pairs_.size(); ++i) {
    Pair& pair = pairs_[i];
    // Retransmissions reuse the transaction, so an answer to any attempt matches; a duplicate
    // finds the pair no longer in progress and is ignored.
    if (pair.state != PairState::inProgress || pair.transaction != id) continue;
    ++stats_.responsesReceived;
    // Responses must come back on the pair they were sent on (symmetry).
    const bool symmetric =
        remotes_[pair.remote].address == source && locals_[pair.local].base == destination;
    if (!success || !symmetric) {
      // A role conflict we cannot resolve by switching; the pair is dead.
      pair.state = PairState::failed;
      return;
    }
    pair.state = PairState::succeeded;
    // Counted from the latest transmission, because sendCheck updates sentAt on every attempt.
    pair.rtt = nowMicros - pair.sentAt;
    maybeSelect(i, nowMicros);
    return;
  }
}

// Selects the pair once it is both nominated and succeeded. Called after either event, so their
// order does not matter.
void IceAgent::maybeSelect(size_t index, uint64_t nowMicros) {
  const Pair& pair = pairs_[index];
  if (!pair.nominatedByPeer || pair.state != PairState::succeeded) return;
  const base::SocketAddress local = locals_[pair.local].base;
  const base::SocketAddress remote = remotes_[pair.remote].address;
  // The path in use was nominated again, for instance after a restart. Recording its priority ends
  // the ordinary checks; state and consent timing go on undisturbed.
  if (selected_ && selected_->local == local && selected_->remote == remote) {
    selectedPriority_ = pair.priority;
    return;
  }
  // A pair of the current check list replaces one of an older generation
  // at once, and a lower-priority pair of the same generation never does.
  if (selectedPriority_ && pair.priority < *selectedPriority_) return;
  // Copied as addresses because a restart discards the indices.
  selected_ = SelectedPair{local, remote, pair.rtt};
  selectedPriority_ = pair.priority;
  // The successful check counts as the first consent, so the new path starts with full time on its
  // clock. Requests still open belong to the old path and are forgotten.
  lastConsentAnswer_ = nowMicros;
  nextConsent_ = nowMicros + consentDelay();
  consents_.clear();
  setState(State::connected);
}

void IceAgent::writeRequest(const base::SocketAddress& source, const base::SocketAddress& destination,
                            const stun::TransactionId& id, uint32_t priority) {
  std::array<uint8_t, 256> buffer{};
  stun::Writer w(buffer, stun::messageType(stun::kBinding, stun::MessageClass::request), id);
  // The receiver's ufrag comes first and its password signs the message, the mirror of what
  // handleRequest expects from the peer.
  w.attrText(stun::attr::kUsername, remoteUfrag_ + ":" + localUfrag_);
  w.attrU32(stun::attr::kPriority, priority);
  std::array<uint8_t, 8> tie{};
  // Most significant byte first: i = 0 shifts by 56 and i = 7 by 0.
  for (int i = 0; i < 8; ++i) tie[static_cast<size_t>(i)] = static_cast<uint8_t>(tieBreaker_ >> (56 - 8 * i));
  w.attr(stun::attr::kIceControlled, tie);
  w.integrity(asSpan(remotePwd_));
  w.fingerprint();
  if (const auto n = w.finish()) {
    transmits_.push_back(Transmit{source, destination, std::vector<uint8_t>(buffer.begin(), buffer.begin() + *n)});
    ++stats_.checksSent;
  }
}

void IceAgent::sendCheck(Pair& pair, uint64_t nowMicros, bool newTransaction) {
  if (newTransaction) {
    pair.transaction = stun::randomTransactionId(random_);
    pair.attempts = 0;
    pair.rto = config_.initialRtoMicros;
  } else {
    // With the defaults the waits are 250, 500 and 1000 ms, then 1600 ms for each of the last four
    // attempts, so an unanswered check fails after about 8.15 s.
    pair.rto = std::min(pair.rto * 2, config_.maxRtoMicros);
  }
  ++pair.attempts;
  pair.state = PairState::inProgress;
  pair.sentAt = nowMicros;
  pair.nextRetransmit = nowMicros + pair.rto;
  const auto& local = locals_[pair.local];
  // PRIORITY is what a peer-reflexive candidate of ours would have.
  const uint32_t prflx = (uint32_t{Candidate::typePreference(Candidate::Type::prflx)} << 24) |
                         (local.candidate.priority & 0x00FFFFFF);
  writeRequest(local.base, remotes_[pair.remote].address, pair.transaction, prflx);
}

// Needs a selected pair. Each request has its own transaction and is sent once; the next one takes
// the place of a retransmission.
void IceAgent::sendConsent(uint64_t nowMicros) {
  Consent c;
  c.transaction = stun::randomTransactionId(random_);
  c.sentAt = nowMicros;
  if (consents_.size() >= kMaxConsentsInFlight) consents_.erase(consents_.begin());
  consents_.push_back(c);
  // Used when the selected address is not among the local candidates: the highest local
  // preference.
  uint32_t priority = Candidate::computePriority(Candidate::Type::prflx, 65535);
  if (const auto l = findLocal(selected_->local)) {
    priority = (uint32_t{Candidate::typePreference(Candidate::Type::prflx)} << 24) |
               (locals_[*l].candidate.priority & 0x00FFFFFF);
  }
  writeRequest(selected_->local, selected_->remote, c.transaction, priority);
}

uint64_t IceAgent::consentDelay() {
  std::array<uint8_t, 2> r{};
  random_(r);
  const uint64_t spread = config_.consentIntervalMicros / 5;  // ±20 %
  // An interval under 5 µs makes the spread 0, and the remainder would then divide by zero.
  const uint64_t offset = spread == 0 ? 0 : ((uint64_t{r[0]} << 8 | r[1]) % (2 * spread));
  return config_.consentIntervalMicros - spread + offset;
}

// Retransmits or gives up on due checks, starts at most one ordinary check, then judges consent.
// Running out of checks does not fail the agent; only expired consent does.
void IceAgent::handleTimeout(uint64_t nowMicros) {
  if (!started_ || state_ == State::failed) return;
  for (auto& pair : pairs_) {
    if (pair.state != PairState::inProgress || pair.nextRetransmit > nowMicros) continue;
    if (pair.attempts >= config_.maxCheckAttempts) {
      pair.state = PairState::failed;
    } else {
      sendCheck(pair, nowMicros, false);
    }
  }
  // Ordinary checks until the peer has nominated a pair of this check list.
  if (!selectedPriority_ && nowMicros >= nextPacing_) {
    Pair* best = nullptr;
    for (auto& pair : pairs_) {
      // The strict comparison lets the earlier pair win among equal priorities.
      if (pair.state == PairState::waiting && (!best || pair.priority > best->priority)) best = &pair;
    }
    if (best) {
      sendCheck(*best, nowMicros, true);
      nextPacing_ = nowMicros + config_.pacingMicros;
    }
  }
  if (selected_) {
    // Taking the smaller value keeps the unsigned difference at 0 if the last answer is stamped
    // later than now.
    const uint64_t silent = nowMicros - std::min(nowMicros, lastConsentAnswer_);
    // Expiry is tested first and returns, so no further request is sent on a path whose consent
    // has run out.
    if (silent >= config_.consentExpiryMicros) {
      setState(State::failed);
      return;
    }
    if (state_ == State::connected && silent >= config_.disconnectedAfterMicros) setState(State::disconnected);
    if (nowMicros >= nextConsent_) {
      sendConsent(nowMicros);
      nextConsent_ = nowMicros + consentDelay();
    }
  }
}

// Mirrors the conditions of handleTimeout. A time reported here that handleTimeout does not act on
// would wake the caller again and again, and one left out would delay the work.
std::optional<uint64_t> IceAgent::nextTimeout() const {
  if (!started_ || state_ == State::failed) return std::nullopt;
  std::optional<uint64_t> next;
  const auto fold = [&next](uint64_t t) { next = next ? std::min(*next, t) : t; };
  for (const auto& pair : pairs_) {
    if (pair.state == PairState::inProgress) fold(pair.nextRetransmit);
  }
  if (!selectedPriority_) {
    for (const auto& pair : pairs_) {
      if (pair.state == PairState::waiting) {
        fold(nextPacing_);
        // All waiting pairs share one pacing time, so the first one found is enough.
        break;
      }
    }
  }
  if (selected_) {
    fold(nextConsent_);
    // Once disconnected, this moment lies in the past and would make every wake-up immediate.
    if (state_ == State::connected) fold(lastConsentAnswer_ + config_.disconnectedAfterMicros);
    fold(lastConsentAnswer_ + config_.consentExpiryMicros);
  }
  return next;
}

std::optional<Transmit> IceAgent::pollTransmit() {
  if (transmits_.empty()) return std::nullopt;
  Transmit t = std::move(transmits_.front());
  transmits_.pop_front();
  return t;
}

void IceAgent::setState(State state) {
  // Only real changes are queued, so selecting another pair while connected reports nothing.
  if (state_ == state) return;
  state_ = state;
  stateChanges_.push_back(state);
}

std::optional<IceAgent::State> IceAgent::pollStateChange() {
  if (stateChanges_.empty()) return std::nullopt;
  const State s = stateChanges_.front();
  stateChanges_.pop_front();
  return s;
}

std::optional<IceAgent::SelectedPair> IceAgent::selected() const { return selected_; }

// Returns local then remote. A failed agent has no path, which stops data when consent is lost.
std::optional<std::pair<base::SocketAddress, base::SocketAddress>> IceAgent::dataPath() const {
  if (selected_ && state_ != State::failed) return std::make_pair(selected_->local, selected_->remote);
  if (state_ == State::failed) return std::nullopt;
  return lastDataPath_;
}

}  // namespace halvern::browser_webrtc::stack
