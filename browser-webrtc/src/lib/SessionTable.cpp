/*
 * Routes datagrams between the network and the browser sessions, and turns what the sessions'
 * stacks report into host events. An arriving datagram goes to the first session whose peer
 * accepts it; after each feed, drain must poll that peer until it yields its next deadline. On the
 * way, drain sends transmits, keeps copies of Binding requests for later re-sends and passes
 * events to onEvent. A step that reports an ended session leaves the removal to its caller, which
 * calls end; that erases the session, so no reference to it may be used afterwards. runTimers does
 * the same work when time passes instead of data arriving.
 */
#include "browser-webrtc/src/lib/SessionTable.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "browser-webrtc/src/stack/Demux.hpp"
#include "browser-webrtc/src/stun/Message.hpp"

namespace halvern::browser_webrtc {
namespace {

using stack::PeerConnection;

constexpr size_t kStunHeader = 20;

// The first byte alone decides here, without the cookie, so a datagram can count as STUN and still
// be neither a Binding request nor a Binding success.
bool isStun(std::span<const uint8_t> b) { return !b.empty() && b[0] <= 3; }

// At least a STUN header with the magic cookie.
bool hasCookie(std::span<const uint8_t> b) {
  return b.size() >= kStunHeader && b[4] == 0x21 && b[5] == 0x12 && b[6] == 0xA4 && b[7] == 0x42;
}
// The first two bytes are the STUN message type: 0x0001 is a Binding request, 0x0101 its success
// response.
bool isBindingRequest(std::span<const uint8_t> b) { return hasCookie(b) && b[0] == 0x00 && b[1] == 0x01; }
bool isBindingSuccess(std::span<const uint8_t> b) { return hasCookie(b) && b[0] == 0x01 && b[1] == 0x01; }

std::string_view kindWord(std::span<const uint8_t> b) {
  if (b.empty()) return "other";
  if (b[0] <= 3) return "stun";
  if (b[0] >= 20 && b[0] <= 63) return "dtls";
  return "other";
}

// Copies without a bounds check: the contents must fit ProbeSlot::kCapacity, which capture tests
// before it calls this.
void fill(ProbeSlot& slot, const stack::Transmit& t) {
  std::memcpy(slot.bytes.data(), t.contents.data(), t.contents.size());
  slot.len = t.contents.size();
  slot.source = t.source;
  slot.destination = t.destination;
  slot.present = true;
}

// Finds the unanswered probe sent from `local` to `remote` and marks it as no longer waiting. Its
// bytes and length stay, so the caller can still send from the returned slot, but at most once per
// capture.
std::optional<ProbeSlot*> takeProbe(Session& s, const base::SocketAddress& local, const base::SocketAddress& remote) {
  for (auto& slot : s.probes) {
    if (slot.present && slot.source == local && slot.destination == remote) {
      slot.present = false;
      return &slot;
    }
  }
  return std::nullopt;
}

}  // namespace

SessionTable::SessionTable(Config config, SendTransmit send, DebugLine debug)
    : config_(config), send_(std::move(send)), debug_(std::move(debug)) {}

uint64_t SessionTable::insert(Session session) {
  const uint64_t id = nextId_++;
  sessions_.emplace(id, std::move(session));
  return id;
}

Session* SessionTable::find(uint64_t id) {
  const auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : &it->second;
}

bool SessionTable::remove(uint64_t id) {
  if (!sessions_.contains(id)) return false;
  end(id);
  return true;
}

void SessionTable::end(uint64_t id) {
  const auto it = sessions_.find(id);
  if (it == sessions_.end()) return;
  if (it->second.peer) it->second.peer->disconnect();
  sessions_.erase(it);
  // Queued only after the session was found, so an id that is already gone gives no second Closed.
  events_.push_back(HostEvent{HostEvent::Kind::Closed, id, 0, {}});
}

std::vector<HostEvent> SessionTable::takeEvents() {
  std::vector<HostEvent> out;
  out.swap(events_);
  return out;
}

void SessionTable::debug(std::string_view what, std::span<const uint8_t> bytes, const base::SocketAddress& source,
                         const base::SocketAddress& destination, std::optional<uint64_t> session, bool rx) {
  if (!debug_) return;
  std::string line = fmt::format("{} {} {} bytes {} -> {}", what, kindWord(bytes), bytes.size(), base::formatSocketAddress(source),
                                 base::formatSocketAddress(destination));
  if (rx) line += session ? fmt::format(": session Some({})", *session) : std::string(": session None");
  debug_(line);
}

size_t SessionTable::bufferedSum(const Session& s) const {
  size_t sum = 0;
  for (const auto& ch : s.channels) {
    // A channel whose amount cannot be read counts as 0.
    if (ch) sum += s.peer->bufferedAmount(*ch).value_or(0);
  }
  return sum;
}

// Queues PeerAlive unless one was queued too recently. With a spacing of 1 s, evidence at 5.0 s
// and 5.4 s gives one event, and evidence at 6.0 s the next.
void SessionTable::notePeerAlive(uint64_t id, Session& s, uint64_t now) {
  if (s.lastPeerAliveMicros && now - *s.lastPeerAliveMicros < config_.peerAliveSpacingMicros) return;
  s.lastPeerAliveMicros = now;
  events_.push_back(HostEvent{HostEvent::Kind::PeerAlive, id, 0, {}});
}

bool SessionTable::consentAnswered(const Session& s, const base::SocketAddress& source,
                                   std::span<const uint8_t> bytes) const {
  const auto& slot = s.consent;
  if (slot.len < kStunHeader || source != slot.destination || !isBindingSuccess(bytes)) return false;
  // Bytes 8 to 19 are the transaction id. It must equal that of the kept request, which ties the
  // response to it; re-sent copies carry the same id.
  if (!std::equal(bytes.begin() + 8, bytes.begin() + 20, slot.bytes.begin() + 8)) return false;
  // An offer without a password, as after some ICE restarts, leaves no key to check the response
  // with.
  if (s.remotePassword.empty()) return false;
  // The big-endian length field counts what follows the 20-byte header, in multiples of 4: bytes
  // 0x00 0x58 mean 88, so the datagram must be 108 bytes long.
  const size_t length = (size_t{bytes[2]} << 8) | bytes[3];
  if (length + kStunHeader != bytes.size() || length % 4 != 0) return false;
  const auto message = stun::Message::parse(bytes);
  if (!message) return false;
  const auto key = std::span(reinterpret_cast<const uint8_t*>(s.remotePassword.data()), s.remotePassword.size());
  return message->verifyIntegrity(key);
}

void SessionTable::receiveDatagram(const base::SocketAddress& source, const base::SocketAddress& destination,
                                   std::span<const uint8_t> bytes, uint64_t now) {
  if (!stack::classifyDatagram(bytes)) {
    ++stats_.unparsed;
    return;
  }
  const bool stun = isStun(bytes);
  std::optional<uint64_t> target;
  for (auto& [id, s] : sessions_) {
    if (s.peer->accepts(source, destination, bytes)) {
      target = id;
      break;
    }
  }
  debug("rx", bytes, source, destination, target, true);
  if (!target) {
    // STUN that nobody accepts is only counted. Other datagrams may merely be early, ahead of the
    // check that validates their path, so they are offered to park.
    if (stun) {
      ++stats_.unclaimedStun;
    } else {
      park(source, destination, bytes, now);
    }
    return;
  }
  const uint64_t id = *target;
  Session* s = find(id);
  // Worked out before anything is fed, so that the buffer measurement below is made only when a
  // PeerAlive could be queued.
  const bool alivePossible =
      s->connected && (!s->lastPeerAliveMicros || now - *s->lastPeerAliveMicros >= config_.peerAliveSpacingMicros);
  std::optional<size_t> bufferedBefore;
  if (!stun && alivePossible) {
    // Due timers and pending output are worked off before the first measurement, so that their
    // effect on the buffered amount is not credited to this datagram.
    if (!s->peer->handleTimeout(now) || !drain(id, *s, now)) return end(id);
    bufferedBefore = bufferedSum(*s);
  }
  // Set again by drain if a Binding success leaves while this datagram is handled, which shows
  // that the stack answered a check.
  s->answeredCheck = false;
  // Must come before handleReceive: the drain after it can capture a new consent request into the
  // same slot and replace the transaction id to compare with.
  const bool consentOk = stun && s->connected && consentAnswered(*s, source, bytes);
  if (consentOk) {
    s->consent.present = false;
    s->consentDueMicros.reset();
    s->consentUnansweredSinceMicros.reset();
  }
  if (!s->peer->handleReceive(source, destination, bytes, now) || !drain(id, *s, now)) return end(id);
  if (alivePossible) {
    // STUN counts when it answers our consent request or got an answer from the stack. Other data
    // counts only when it made the channels' buffered total fall, say from 4096 to 3000 bytes; an
    // unchanged total is no evidence.
    const bool counts = stun ? (consentOk || s->answeredCheck) : (bufferedBefore && bufferedSum(*s) < *bufferedBefore);
    if (counts) notePeerAlive(id, *s, now);
  }
  if (!stun) return;
  const std::pair<base::SocketAddress, base::SocketAddress> pair{source, destination};
  // The four slots are filled in turn, so a fifth distinct pair replaces the first. A pair already
  // present is not entered again, or one busy path would push out the others.
  if (std::find(s->recentPairs.begin(), s->recentPairs.end(), pair) == s->recentPairs.end()) {
    s->recentPairs[s->recentNext % s->recentPairs.size()] = pair;
    ++s->recentNext;
  }
  if (isBindingSuccess(bytes)) {
    (void)takeProbe(*s, destination, source);
  } else if (isBindingRequest(bytes) && !s->connected) {
    // A request from the browser shows that its datagrams reach us on this path, so our own
    // unanswered probe there is sent again at once. The addresses are swapped because the probe
    // travelled the other way.
    if (const auto slot = takeProbe(*s, destination, source)) {
      if (debug_) debug_(fmt::format("probe again {} -> {}", base::formatSocketAddress((*slot)->source), base::formatSocketAddress((*slot)->destination)));
      ++stats_.probeResends;
      send_((*slot)->source, (*slot)->destination, std::span<const uint8_t>((*slot)->bytes.data(), (*slot)->len));
    }
  }
  // The STUN just accepted may have validated the path on which an earlier datagram was parked.
  if (!replayParked(id, *s, now)) end(id);
}

// Keeps a refused datagram for a session that recently accepted STUN on the same address pair.
// Each session has one place, so a newer datagram overwrites the older; without a matching
// session, or when it exceeds the buffer, the datagram is dropped.
void SessionTable::park(const base::SocketAddress& source, const base::SocketAddress& destination,
                        std::span<const uint8_t> bytes, uint64_t now) {
  const std::pair<base::SocketAddress, base::SocketAddress> pair{source, destination};
  for (auto& [id, s] : sessions_) {
    if (std::find(s.recentPairs.begin(), s.recentPairs.end(), pair) == s.recentPairs.end()) continue;
    if (bytes.size() > s.parked.buffer.size()) continue;
    std::copy(bytes.begin(), bytes.end(), s.parked.buffer.begin());
    s.parked.length = bytes.size();
    s.parked.source = source;
    s.parked.destination = destination;
    s.parked.atMicros = now;
    ++stats_.parked;
    return;
  }
}

bool SessionTable::replayParked(uint64_t id, Session& s, uint64_t now) {
  auto& p = s.parked;
  if (!p.atMicros) return true;
  // The min makes the age 0, instead of a huge wrapped number, if `now` lies before the parking
  // time. With a lifetime of 1 s, a datagram parked at 5.0 s can still be replayed at 6.0 s but
  // not later.
  if (now - std::min(now, *p.atMicros) > config_.parkedLifetimeMicros) {
    p.atMicros.reset();
    return true;
  }
  const auto bytes = std::span<const uint8_t>(p.buffer.data(), p.length);
  if (!stack::classifyDatagram(bytes)) {
    p.atMicros.reset();
    return true;
  }
  // Still refused: it stays parked for the next accepted STUN, until it expires or is replaced.
  if (!s.peer->accepts(p.source, p.destination, bytes)) return true;
  // Cleared before feeding, so the datagram is replayed at most once.
  p.atMicros.reset();
  ++stats_.replayed;
  // Fed from a copy: the drain may park nothing, but the buffer stays ours.
  const std::vector<uint8_t> copy(bytes.begin(), bytes.end());
  const base::SocketAddress source = p.source;
  const base::SocketAddress destination = p.destination;
  return s.peer->handleReceive(source, destination, copy, now) && drain(id, s, now).has_value();
}

// Keeps a copy of an outgoing Binding request: before the session connects as a probe for its
// path, afterwards as the consent check. Requests too large for a slot are still sent, but never
// repeated.
void SessionTable::capture(Session& s, const stack::Transmit& t, uint64_t now) {
  if (!isBindingRequest(t.contents) || t.contents.size() > ProbeSlot::kCapacity) return;
  if (s.connected) {
    // A check towards another remote says nothing about consent on the selected path. While no
    // remote is selected, any destination is taken.
    if (s.selectedRemote && *s.selectedRemote != t.destination) return;
    fill(s.consent, t);
    s.consentDueMicros = now + config_.consentFirstResendMicros;
    // A newer request replaces the bytes and the due time but not this start. Requests captured at
    // 10 s and 15 s, both unanswered, end the session at 40 s.
    if (!s.consentUnansweredSinceMicros) s.consentUnansweredSinceMicros = now;
    return;
  }
  // First choice is the slot already used for this path, even if answered, so that a path never
  // holds two probes. Next comes a slot that is not waiting, and last the slots in rotation.
  ProbeSlot* slot = nullptr;
  for (auto& p : s.probes) {
    if (p.len != 0 && p.source == t.source && p.destination == t.destination) {
      slot = &p;
      break;
    }
  }
  if (!slot) {
    for (auto& p : s.probes) {
      if (!p.present) {
        slot = &p;
        break;
      }
    }
  }
  if (!slot) slot = &s.probes[s.probeNext++ % s.probes.size()];
  fill(*slot, t);
}

void SessionTable::onEvent(uint64_t id, Session& s, PeerConnection::Event& e, uint64_t now, bool& ended) {
  using Kind = PeerConnection::Event::Kind;
  using Ice = PeerConnection::IceConnectionState;
  switch (e.kind) {
    case Kind::connected:
      s.connected = true;
      events_.push_back(HostEvent{HostEvent::Kind::Connected, id, 0, {}});
      break;
    case Kind::iceConnectionState:
      if (e.iceState == Ice::connected || e.iceState == Ice::completed) {
        if (s.disconnectedSinceMicros) {
          s.disconnectedSinceMicros.reset();
          notePeerAlive(id, s, now);
        }
      } else if (e.iceState == Ice::disconnected) {
        // Only the first report starts the clock; a repeated one must not postpone the removal.
        if (s.connected && !s.disconnectedSinceMicros) s.disconnectedSinceMicros = now;
      }
      break;
    case Kind::channelOpen: {
      static constexpr std::string_view kLabels[kChannelCount] = {"v", "c", "a"};
      for (uint32_t i = 0; i < kChannelCount; ++i) {
        if (e.label == kLabels[i]) {
          s.channels[i] = e.channel;
          events_.push_back(HostEvent{HostEvent::Kind::ChannelOpen, id, i, {}});
        }
      }
      break;
    }
    case Kind::channelData:
      for (uint32_t i = 0; i < kChannelCount; ++i) {
        if (s.channels[i] == e.channel) {
          events_.push_back(HostEvent{HostEvent::Kind::Message, id, i, std::move(e.data)});
          break;
        }
      }
      break;
    case Kind::channelClose:
      // Closing the video or control channel ends the session; the audio channel may close alone.
      if (s.channels[0] == e.channel || s.channels[1] == e.channel) {
        ended = true;
      } else if (s.channels[2] == e.channel) {
        s.channels[2].reset();
      }
      break;
    case Kind::stats:
      if (e.selectedRemote) {
        s.selectedRemote = e.selectedRemote;
        // The pending request went to the previous remote. Its clock goes with it, or silence from
        // an abandoned address would end the session.
        if (s.consent.present && s.consent.destination != *e.selectedRemote) {
          s.consent.present = false;
          s.consentDueMicros.reset();
          s.consentUnansweredSinceMicros.reset();
        }
        if (e.rttMicros) s.rttMicros = e.rttMicros;
      }
      break;
  }
}

// Yields no value in three cases: polling fails, an event ends the session, or the peer is no
// longer alive.
std::optional<uint64_t> SessionTable::drain(uint64_t id, Session& s, uint64_t now) {
  for (;;) {
    auto out = s.peer->pollOutput();
    if (!out) return std::nullopt;
    if (auto* t = std::get_if<stack::Transmit>(&*out)) {
      debug("tx", t->contents, t->source, t->destination);
      if (isBindingSuccess(t->contents)) s.answeredCheck = true;
      capture(s, *t, now);
      send_(t->source, t->destination, t->contents);
    } else if (auto* e = std::get_if<PeerConnection::Event>(&*out)) {
      bool ended = false;
      onEvent(id, s, *e, now, ended);
      if (ended) return std::nullopt;
    } else {
      if (!s.peer->isAlive()) return std::nullopt;
      s.stackDeadlineMicros = std::get<PeerConnection::Deadline>(*out).atMicros;
      return s.stackDeadlineMicros;
    }
  }
}

std::optional<uint64_t> SessionTable::drainOrRemove(uint64_t id, uint64_t now) {
  Session* s = find(id);
  if (!s) return std::nullopt;
  auto deadline = drain(id, *s, now);
  if (!deadline) {
    end(id);
    return std::nullopt;
  }
  if (s->consentDueMicros) deadline = std::min(*deadline, *s->consentDueMicros);
  return deadline;
}

// Repeats the kept request unchanged until it is answered or replaced. With the defaults, a
// request captured at 10.0 s is due again at 10.5 s, 10.75 s, 11.0 s and so on.
void SessionTable::consentResend(Session& s, uint64_t now) {
  if (!s.consentDueMicros || now < *s.consentDueMicros || !s.consent.present) return;
  s.consentDueMicros = now + config_.consentResendMicros;
  if (debug_) debug_(fmt::format("consent again {} -> {}", base::formatSocketAddress(s.consent.source), base::formatSocketAddress(s.consent.destination)));
  ++stats_.consentResends;
  send_(s.consent.source, s.consent.destination, std::span<const uint8_t>(s.consent.bytes.data(), s.consent.len));
}

uint64_t SessionTable::runTimers(uint64_t now, uint64_t deadline) {
  // Ids are gathered and ended after the loop, because erasing the current element would
  // invalidate the iteration.
  std::vector<uint64_t> gone;
  for (auto& [id, s] : sessions_) {
    if (!s.connected && now - std::min(now, s.createdMicros) > config_.connectTimeoutMicros) {
      gone.push_back(id);
      continue;
    }
    if (s.disconnectedSinceMicros && now - std::min(now, *s.disconnectedSinceMicros) > config_.disconnectedTimeoutMicros) {
      gone.push_back(id);
      continue;
    }
    // A browser that has not answered consent for 30 s is gone: stop
    // sending to it rather than repeating the request for ever.
    if (s.consentUnansweredSinceMicros && now - std::min(now, *s.consentUnansweredSinceMicros) >= config_.consentGiveUpMicros) {
      ++stats_.consentGivenUp;
      gone.push_back(id);
      continue;
    }
    // A session that was never drained has no deadline yet and is served at once.
    if (!s.stackDeadlineMicros || now >= *s.stackDeadlineMicros) {
      if (!s.peer->handleTimeout(now) || !drain(id, s, now)) {
        gone.push_back(id);
        continue;
      }
    }
    // Holds a value here: either it was set and not yet due, or the drain above just set it.
    deadline = std::min(deadline, *s.stackDeadlineMicros);
    // Runs before the due time is read, since a re-send moves it forward.
    consentResend(s, now);
    if (s.consentDueMicros) deadline = std::min(deadline, *s.consentDueMicros);
    if (s.consentUnansweredSinceMicros) deadline = std::min(deadline, *s.consentUnansweredSinceMicros + config_.consentGiveUpMicros);
    // The removal test above is a strict "greater than", hence the extra 1: waking at exactly 20 s
    // would remove nothing and ask for the same moment again. The consent test uses "at least" and
    // needs none.
    if (!s.connected) deadline = std::min(deadline, s.createdMicros + config_.connectTimeoutMicros + 1);
    if (s.disconnectedSinceMicros) {
      deadline = std::min(deadline, *s.disconnectedSinceMicros + config_.disconnectedTimeoutMicros + 1);
    }
  }
  for (const uint64_t id : gone) end(id);
  return deadline;
}

}  // namespace halvern::browser_webrtc
