/*
 * Joins ICE, DTLS and SCTP into one data-channel connection that does no I/O itself. acceptOffer
 * checks an offer, creates the transports the first time or restarts ICE later, and builds the
 * answer. Incoming datagrams, timeouts and writes each feed one layer and then call pump, which
 * carries the results between layers until nothing moves. The caller then drains pollOutput until
 * it returns a deadline, and calls handleTimeout at that time. Once the connection has ended, its
 * first reason is kept and further input is refused.
 */
#include "browser-webrtc/src/stack/PeerConnection.hpp"

#include <algorithm>

#include "browser-webrtc/src/stack/Demux.hpp"

namespace halvern::browser_webrtc::stack {
namespace {

std::unexpected<StackError> negotiation(std::string message) {
  return std::unexpected(StackError{StackError::Kind::negotiation, std::move(message)});
}

PeerConnection::IceConnectionState toConnectionState(IceAgent::State s) {
  switch (s) {
    case IceAgent::State::new_: return PeerConnection::IceConnectionState::new_;
    case IceAgent::State::checking: return PeerConnection::IceConnectionState::checking;
    case IceAgent::State::connected: return PeerConnection::IceConnectionState::connected;
    case IceAgent::State::disconnected: return PeerConnection::IceConnectionState::disconnected;
    case IceAgent::State::failed: return PeerConnection::IceConnectionState::failed;
  }
  // Reached only by a value outside the enumeration.
  return PeerConnection::IceConnectionState::failed;
}

stun::RandomSource orSystem(stun::RandomSource r) { return r ? std::move(r) : stun::systemRandom(); }

}  // namespace

PeerConnection::PeerConnection(Config config)
    : config_(std::move(config)), ice_(config_.ice, orSystem(config_.random)) {
  // The agent was given a copy, so an empty source in the configuration is still empty here and
  // has to be replaced before the session id is drawn.
  if (!config_.random) config_.random = stun::systemRandom();
  std::array<uint8_t, 8> id{};
  config_.random(id);
  for (const uint8_t b : id) sessionId_ = (sessionId_ << 8) | b;
  sessionId_ &= 0x3FFFFFFFFFFFFFFFull;  // as browsers do: fits a signed 64-bit value
}

PeerConnection::~PeerConnection() = default;

std::expected<std::unique_ptr<PeerConnection>, StackError> PeerConnection::make(Config config) {
  return std::unique_ptr<PeerConnection>(new PeerConnection(std::move(config)));
}

// Every check on the offer comes before the transports or the agent change, so a refused offer
// leaves the connection as it was. The answer is built last because a restart changes the local
// credentials it carries.
std::expected<SessionDescription, StackError> PeerConnection::acceptOffer(const SessionDescription& offer,
                                                                          uint64_t nowMicros) {
  if (!alive_) return negotiation("the connection has ended");
  // The clock only moves forward; an earlier time from the caller counts as the latest one seen.
  now_ = std::max(now_, nowMicros);
  const MediaDescription* data = nullptr;
  for (const auto& m : offer.media) {
    // Port 0 marks a section the offerer has turned off. The first usable one wins and any others
    // are rejected in the answer.
    if (m.isDataChannel() && m.port != 0) {
      data = &m;
      break;
    }
  }
  if (!data) return negotiation("the offer has no data-channel section");
  // A value in the media section takes precedence over the session-wide one, here and for the
  // password, fingerprint and setup below.
  const auto ufrag = data->attributes.iceUfrag ? data->attributes.iceUfrag : offer.session.iceUfrag;
  const auto pwd = data->attributes.icePwd ? data->attributes.icePwd : offer.session.icePwd;
  if (!ufrag || !pwd || ufrag->size() < 4 || pwd->size() < 22 || ufrag->size() > 256 || pwd->size() > 256) {
    return negotiation("the offer lacks valid ICE credentials");
  }
  const auto& fp = data->attributes.fingerprint ? data->attributes.fingerprint : offer.session.fingerprint;
  if (!fp) return negotiation("the offer has no DTLS fingerprint");
  // Hashing our own certificate with the offered function shows whether that function is
  // supported.
  if (!Certificate::digestOf(config_.certificate.x509(), fp->algorithm)) {
    return negotiation("unknown fingerprint hash function " + fp->algorithm);
  }
  const auto setup = data->attributes.setup ? data->attributes.setup : offer.session.setup;
  // No setup attribute means the offerer is active (RFC 4145).
  const std::string role = setup.value_or("active");
  if (role != "actpass" && role != "active" && role != "passive") return negotiation("unknown setup " + role);
  // We act as DTLS client only if the offerer insists on being passive; "actpass" leaves the
  // choice to us and makes us the server.
  const bool client = role == "passive";

  // An existing DTLS transport marks a later offer. Both transports are made before either is
  // stored, so a failure leaves neither, and the rest of the class may rely on sctp_ being set
  // whenever dtls_ is.
  if (!dtls_) {
    auto dtls = DtlsTransport::make(config_.certificate,
                                    client ? DtlsTransport::Role::client : DtlsTransport::Role::server, *fp,
                                    config_.dtls);
    if (!dtls) return std::unexpected(dtls.error());
    SctpTransport::Config sctpConfig;
    sctpConfig.remotePort = data->sctpPort.value_or(5000);
    sctpConfig.remoteMaxMessageSize = data->maxMessageSize.value_or(65536);
    sctpConfig.localMaxMessageSize = config_.localMaxMessageSize;
    auto sctp = SctpTransport::make(sctpConfig);
    if (!sctp) return std::unexpected(sctp.error());
    dtls_ = std::move(*dtls);
    sctp_ = std::move(*sctp);
    dtlsClient_ = client;
    remoteFingerprint_ = *fp;
    dataMid_ = data->mid;
    ice_.setRemoteCredentials(*ufrag, *pwd, now_);
    nextStats_ = now_ + config_.statsIntervalMicros;
  } else {
    // The DTLS session outlives an ICE restart, so a later offer must name the same certificate.
    if (!fp->matches(*remoteFingerprint_)) return negotiation("the DTLS fingerprint changed");
    // "actpass" fits whichever role we already have; a fixed role must agree with it.
    if (role != "actpass" && client != dtlsClient_) return negotiation("the DTLS roles cannot change");
    // Each later offer restarts ICE, even one that repeats the old credentials.
    ice_.restart(*ufrag, *pwd, now_);
    for (const auto& c : localCandidates_) ice_.addLocalCandidate(c);
    ++answerVersion_;
  }
  // Has to follow the restart, which empties the remote list. Candidates the agent cannot use are
  // skipped without failing the offer.
  for (const auto& c : data->candidates) ice_.addRemoteCandidate(c);

  SessionDescription answer;
  answer.sessionId = sessionId_;
  answer.sessionVersion = answerVersion_;
  // The answer needs one section for each offered one, in the same order, so unwanted sections are
  // rejected and not left out.
  for (const auto& m : offer.media) {
    MediaDescription a;
    a.media = m.media;
    a.proto = m.proto;
    a.formats = m.formats;
    a.mid = m.mid;
    // Compared by address, since data points into this same list.
    if (&m != data) {
      a.port = 0;  // rejected
      answer.media.push_back(std::move(a));
      continue;
    }
    // Port 9 is a placeholder; the usable addresses are in the candidates.
    a.port = 9;
    a.attributes.iceUfrag = ice_.localUfrag();
    a.attributes.icePwd = ice_.localPwd();
    a.attributes.fingerprint = localFingerprint();
    // Taken from the stored role, so a later "actpass" offer gets the role already in use.
    a.attributes.setup = dtlsClient_ ? "active" : "passive";
    a.sctpPort = 5000;
    a.maxMessageSize = config_.localMaxMessageSize;
    a.candidates = localCandidates_;
    // Tells the peer to expect no more candidates, so local ones should be added before the offer
    // is accepted.
    a.endOfCandidates = true;
    answer.media.push_back(std::move(a));
  }
  if (data->mid) answer.bundleGroups.push_back({*data->mid});
  pump(now_);
  return answer;
}

void PeerConnection::addLocalCandidate(const Candidate& candidate) {
  if (!candidate.base) return;
  for (const auto& c : localCandidates_) {
    // Compared by base and type, more finely than in the agent: a server-reflexive candidate
    // sharing a host's base is still listed in the answer although it adds no pairs.
    if (c.base == candidate.base && c.type == candidate.type) return;
  }
  localCandidates_.push_back(candidate);
  ice_.addLocalCandidate(candidate);
}

// Checks to it begin with a later handleTimeout. The next offer drops it again, because the
// restart clears the remote candidates.
void PeerConnection::addRemoteCandidate(const Candidate& candidate) { ice_.addRemoteCandidate(candidate); }

bool PeerConnection::accepts(const base::SocketAddress& source, const base::SocketAddress& destination,
                             std::span<const uint8_t> bytes) const {
  return alive_ && classifyDatagram(bytes).has_value() && ice_.accepts(source, destination, bytes);
}

std::expected<void, StackError> PeerConnection::handleReceive(const base::SocketAddress& source,
                                                              const base::SocketAddress& destination,
                                                              std::span<const uint8_t> bytes, uint64_t nowMicros) {
  if (!alive_) return std::unexpected(StackError{StackError::Kind::closed, endReason_});
  now_ = std::max(now_, nowMicros);
  const auto kind = classifyDatagram(bytes);
  // Datagrams of no known kind are ignored and are not an error.
  if (!kind) return {};
  if (*kind == DatagramKind::stun) {
    ice_.handleStun(source, destination, bytes, now_);
  } else if (dtls_) {
    // Noted before pump runs, so that DTLS replies made there already have a path before any pair
    // is selected.
    ice_.noteData(source, destination);
    dtls_->handleDatagram(bytes);
  }
  pump(now_);
  return {};
}

std::expected<void, StackError> PeerConnection::handleTimeout(uint64_t nowMicros) {
  if (!alive_) return std::unexpected(StackError{StackError::Kind::closed, endReason_});
  now_ = std::max(now_, nowMicros);
  ice_.handleTimeout(now_);
  if (dtls_) dtls_->handleTimeout(now_);
  // SCTP timers wait for DTLS, as its packets cannot leave before then.
  if (sctp_ && dtls_ && dtls_->state() == DtlsTransport::State::connected) sctp_->handleTimeout(now_);
  if (dtls_ && now_ >= nextStats_) {
    Event e;
    e.kind = Event::Kind::stats;
    if (const auto s = ice_.selected()) {
      e.selectedRemote = s->remote;
      e.rttMicros = s->rttMicros;
    }
    events_.push_back(std::move(e));
    // Counted from now and not from the missed time, so a late call gives one event and no burst.
    nextStats_ = now_ + config_.statsIntervalMicros;
  }
  pump(now_);
  return {};
}

void PeerConnection::pushIceState(IceAgent::State state) {
  Event e;
  e.kind = Event::Kind::iceConnectionState;
  e.iceState = toConnectionState(state);
  events_.push_back(std::move(e));
}

void PeerConnection::end(std::string reason) {
  // The first reason wins; later causes do not overwrite it.
  if (!alive_) return;
  alive_ = false;
  endReason_ = std::move(reason);
}

// Moves data between the layers in rounds, since the output of one may be input for another: a
// decrypted packet makes SCTP answer, and that answer becomes a DTLS datagram. It stops after a
// round in which nothing moved, or once the connection has ended.
void PeerConnection::pump(uint64_t nowMicros) {
  bool moved = true;
  while (moved && alive_) {
    moved = false;
    while (const auto s = ice_.pollStateChange()) {
      pushIceState(*s);
      moved = true;
    }
    if (ice_.state() == IceAgent::State::failed) {
      end("ICE failed (no consent)");
      break;
    }
    // Before the first offer only ICE has work; its answers are still collected after the loop.
    if (!dtls_) break;
    // As client we send the first handshake message, which needs a selected pair to travel on.
    if (dtlsClient_ && !dtls_->started() && ice_.selected()) {
      dtls_->start();
      moved = true;
    }
    while (auto d = dtls_->pollApplicationData()) {
      if (config_.onSctpPacket) config_.onSctpPacket(*d);
      sctp_->handlePacket(*d);
      moved = true;
    }
    // The flag makes the connected event and the SCTP start happen once.
    if (dtls_->state() == DtlsTransport::State::connected && !connected_) {
      connected_ = true;
      events_.push_back(Event{});  // connected
      if (auto started = sctp_->start(); !started) {
        end(started.error().message);
        break;
      }
      moved = true;
    }
    // Until DTLS is connected, packets stay inside the SCTP transport.
    if (dtls_->state() == DtlsTransport::State::connected) {
      while (auto p = sctp_->pollPacket()) {
        (void)dtls_->send(*p);
        moved = true;
      }
    }
    while (auto e = sctp_->pollEvent()) {
      moved = true;
      Event out;
      out.channel = e->channel;
      out.label = std::move(e->label);
      switch (e->kind) {
        case SctpTransport::Event::Kind::connected:
          // Not reported, as the caller was told of the connection when DTLS came up. This
          // continue goes on with the next SCTP event and skips the push below.
          continue;
        case SctpTransport::Event::Kind::closed:
          // The inner loop still drains the remaining events, and DTLS output below is still
          // collected, before the outer loop sees the end.
          end("SCTP association ended");
          continue;
        case SctpTransport::Event::Kind::channelOpen:
          out.kind = Event::Kind::channelOpen;
          break;
        case SctpTransport::Event::Kind::channelData:
          out.kind = Event::Kind::channelData;
          out.data = std::move(e->data);
          out.binary = e->binary;
          break;
        case SctpTransport::Event::Kind::channelClose:
          out.kind = Event::Kind::channelClose;
          break;
      }
      events_.push_back(std::move(out));
    }
    // DTLS output, alerts included, leaves on the data path.
    while (auto d = dtls_->pollDatagram()) {
      // With no path yet, the datagram is dropped and not kept.
      if (const auto path = ice_.dataPath()) transmits_.push_back(Transmit{path->first, path->second, std::move(*d)});
      moved = true;
    }
    // Checked after the datagrams are taken, so a closing alert is queued before the connection
    // ends.
    if (dtls_->state() == DtlsTransport::State::failed) end(dtls_->reason());
    if (dtls_->state() == DtlsTransport::State::closed) end(dtls_->reason());
  }
  // Outside the loop, so ICE messages are passed on however it was left.
  while (auto t = ice_.pollTransmit()) {
    transmits_.push_back(std::move(*t));
  }
  (void)nowMicros;
}

// Datagrams go first, then events, and a deadline only when both queues are empty. Queues are
// drained even after the end, so the caller still gets the last events.
std::expected<PeerConnection::Output, StackError> PeerConnection::pollOutput() {
  if (!transmits_.empty()) {
    Transmit t = std::move(transmits_.front());
    transmits_.pop_front();
    return Output{std::move(t)};
  }
  if (!events_.empty()) {
    Event e = std::move(events_.front());
    events_.pop_front();
    return Output{std::move(e)};
  }
  // At most one second past the latest time seen. A deadline that has already passed means
  // handleTimeout is due now.
  uint64_t deadline = now_ + 1'000'000;
  if (alive_) {
    const auto fold = [&deadline](std::optional<uint64_t> t) {
      if (t) deadline = std::min(deadline, *t);
    };
    fold(ice_.nextTimeout());
    if (dtls_) {
      fold(dtls_->nextTimeout(now_));
      fold(nextStats_);
      // The same condition as in handleTimeout, so no deadline is given for a timer that would not
      // be run.
      if (dtls_->state() == DtlsTransport::State::connected) fold(sctp_->nextTimeout(now_));
    }
  }
  return Output{Deadline{deadline}};
}

// Returns false when the message does not fit now; nothing was queued and the caller may try again
// later. Errors mean a closed connection, an unknown channel or a refused send.
std::expected<bool, StackError> PeerConnection::write(uint16_t channel, std::span<const uint8_t> message,
                                                      bool binary) {
  if (!alive_ || !sctp_) return std::unexpected(StackError{StackError::Kind::closed, "the connection has ended"});
  if (!sctp_->isOpen(channel)) return std::unexpected(StackError{StackError::Kind::channel, "unknown channel"});
  // The limit covers all channels together. With a limit of 1000 and 900 bytes buffered, a
  // 100-byte message is taken and a 101-byte one is not.
  if (sctp_->totalBuffered() + message.size() > config_.maxBufferedAmount) return false;
  if (auto sent = sctp_->send(channel, message, binary); !sent) return std::unexpected(sent.error());
  // Moves the new packets out at once, without waiting for the next timeout, using the latest time
  // seen.
  pump(now_);
  return true;
}

// Nothing for a channel that is not open, to tell it apart from an open one with 0 bytes waiting.
std::optional<size_t> PeerConnection::bufferedAmount(uint16_t channel) const {
  if (!sctp_ || !sctp_->isOpen(channel)) return std::nullopt;
  return sctp_->bufferedAmount(channel);
}

bool PeerConnection::hasChannel(uint16_t channel) const { return sctp_ && sctp_->isOpen(channel); }

void PeerConnection::closeChannel(uint16_t channel) {
  if (!alive_ || !sctp_) return;
  sctp_->closeChannel(channel);
  // Lets the packets that close the channel leave now.
  pump(now_);
}

// Ends at once and discards the queued datagrams, so the peer is not notified. Queued events can
// still be polled, and later input is refused with this reason unless the connection had already
// ended for another.
void PeerConnection::disconnect() {
  end("disconnected");
  transmits_.clear();
}

}  // namespace halvern::browser_webrtc::stack
