/*
 * Runs one SCTP association per transport over usrsctp's AF_CONN mode and maps its streams to data
 * channels. Packets from DTLS enter through handlePacket, and packets for DTLS leave through
 * pollPacket. usrsctp's callbacks only copy data into locked queues or update atomics. process()
 * then drains what arrived on the caller's thread, turns it into channel state and events, settles
 * acknowledged bytes and sends pending messages. The entry points that drive usrsctp end in
 * process(), because queued input has no effect until it runs. make() comes first, then start();
 * after that handleTimeout must be called regularly, since usrsctp has no timer thread here.
 */
#include "browser-webrtc/src/stack/SctpTransport.hpp"

#include <arpa/inet.h>
#include <usrsctp.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "browser-webrtc/src/stack/detail/Dcep.hpp"

namespace halvern::browser_webrtc::stack {
namespace {

using namespace detail;

constexpr uint16_t kStreams = 1024;
// SCTP packets must fit one DTLS record in a datagram of about 1200 bytes:
// AES-GCM adds 13 bytes of header, 8 of explicit nonce and 16 of tag, and
// over AF_CONN usrsctp leaves its 12-byte common header out of the MTU.
constexpr uint32_t kSctpMtu = 1200 - 40 - 12;
// nextTimeout chooses between these two ticks, 10 ms and 50 ms. usrsctp's timers move only when
// advanceTimers runs, so the tick sets how late a retransmission may fire.
constexpr uint64_t kBusyTickMicros = 10'000;
constexpr uint64_t kIdleTickMicros = 50'000;

// The live transports, so that callbacks for a transport being destroyed
// find nothing. Callbacks hold `registryMutex` while they queue; nothing
// calls into usrsctp while holding it.
struct Global {
  std::mutex registryMutex;
  std::unordered_set<const void*> live;
  // Guards the two fields below and stays held during usrsctp_handle_timers, whose callbacks take
  // registryMutex. The lock order is therefore timerMutex, registryMutex, then a transport's
  // queueMutex_; the reverse could deadlock.
  std::mutex timerMutex;
  bool haveTime = false;
  uint64_t lastTimerMicros = 0;
};

Global& global() {
  static Global* g = new Global();  // never destroyed: usrsctp may outlive statics
  return *g;
}

// Reads errno when called, so call it straight after the failing usrsctp call, before anything
// else can overwrite errno.
std::unexpected<StackError> sctpError(std::string what) {
  return std::unexpected(
      StackError{StackError::Kind::sctp, what + " (" + std::strerror(errno) + ")"});
}

template <typename T>
bool setOption(struct socket* s, int level, int name, const T& value) {
  return usrsctp_setsockopt(s, level, name, &value, sizeof value) == 0;
}

}  // namespace

// Each error return below destroys `t`, and the destructor undoes whatever was set up so far, so
// no step needs its own cleanup.
std::expected<std::unique_ptr<SctpTransport>, StackError> SctpTransport::make(Config config) {
  // usrsctp's state and these sysctls are shared by the whole process, so they are set once,
  // before the first socket exists.
  static std::once_flag once;
  std::call_once(once, [] {
    usrsctp_init_nothreads(0, &SctpTransport::onOutput, nullptr);
    // What browsers speak: no ECN, no ASCONF, no AUTH, plain DATA chunks.
    usrsctp_sysctl_set_sctp_ecn_enable(0);
    usrsctp_sysctl_set_sctp_asconf_enable(0);
    usrsctp_sysctl_set_sctp_auth_enable(0);
    usrsctp_sysctl_set_sctp_pr_enable(1);
    usrsctp_sysctl_set_sctp_reconfig_enable(1);
  });
  // The constructor is private, which rules out std::make_unique.
  std::unique_ptr<SctpTransport> t(new SctpTransport(config));
  {
    std::lock_guard lock(global().registryMutex);
    global().live.insert(t.get());
  }
  // Must precede bind and connect, which use this pointer as the AF_CONN address.
  usrsctp_register_address(t.get());
  // Threshold 0: the send-space callback runs after every acknowledgement.
  t->socket_ = usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, &SctpTransport::onReceive,
                              &SctpTransport::onSendSpace, 0, t.get());
  if (!t->socket_) return sctpError("cannot make an SCTP socket");
  struct socket* s = t->socket_;
  if (usrsctp_set_non_blocking(s, 1) != 0) return sctpError("cannot make the SCTP socket non-blocking");
  // Linger on with zero time makes usrsctp_close abort the association instead of waiting for a
  // graceful shutdown, so the destructor does not block.
  const linger abortOnClose{1, 0};
  const int on = 1;
  sctp_assoc_value reset{};
  reset.assoc_id = SCTP_ALL_ASSOC;
  reset.assoc_value = SCTP_ENABLE_RESET_STREAM_REQ;
  sctp_initmsg init{};
  // Requests 1024 streams each way, ids 0 to 1023; openChannel enforces the same upper bound.
  init.sinit_num_ostreams = kStreams;
  init.sinit_max_instreams = kStreams;
  if (!setOption(s, SOL_SOCKET, SO_LINGER, abortOnClose) || !setOption(s, IPPROTO_SCTP, SCTP_NODELAY, on) ||
      !setOption(s, IPPROTO_SCTP, SCTP_RECVRCVINFO, on) ||
      !setOption(s, IPPROTO_SCTP, SCTP_ENABLE_STREAM_RESET, reset) ||
      !setOption(s, IPPROTO_SCTP, SCTP_INITMSG, init) ||
      !setOption(s, SOL_SOCKET, SO_SNDBUF, config.bufferBytes) ||
      !setOption(s, SOL_SOCKET, SO_RCVBUF, config.bufferBytes)) {
    return sctpError("cannot set SCTP socket options");
  }
  // onNotification acts on association changes, shutdown and stream resets; the other types end in
  // its default branch.
  for (const uint16_t type : {SCTP_ASSOC_CHANGE, SCTP_STREAM_RESET_EVENT, SCTP_SENDER_DRY_EVENT, SCTP_REMOTE_ERROR,
                              SCTP_SHUTDOWN_EVENT, SCTP_STREAM_CHANGE_EVENT}) {
    sctp_event event{};
    event.se_assoc_id = SCTP_ALL_ASSOC;
    event.se_type = type;
    event.se_on = 1;
    if (!setOption(s, IPPROTO_SCTP, SCTP_EVENT, event)) return sctpError("cannot subscribe to SCTP events");
  }
  int size = 0;
  socklen_t sizeLength = sizeof size;
  // Reads back the size really in force, because onSendSpace subtracts free space from it and
  // send() uses it as a limit. If the query fails, the configured size stands in.
  if (usrsctp_getsockopt(s, SOL_SOCKET, SO_SNDBUF, &size, &sizeLength) != 0) size = config.bufferBytes;
  t->sendBufferSize_ = size;
  sockaddr_conn local{};
  local.sconn_family = AF_CONN;
  local.sconn_port = htons(config.localPort);
  local.sconn_addr = t.get();
  if (usrsctp_bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return sctpError("cannot bind SCTP");
  return t;
}

// Leaving the registry comes first: from then on the callbacks ignore this object, so packets that
// closing still produces are dropped. The lock is released before usrsctp is called, since those
// callbacks take the same non-recursive mutex.
SctpTransport::~SctpTransport() {
  {
    std::lock_guard lock(global().registryMutex);
    global().live.erase(this);
  }
  // Null when make() failed before or while creating the socket.
  if (socket_) {
    usrsctp_shutdown(socket_, SHUT_RDWR);
    usrsctp_close(socket_);
  }
  usrsctp_deregister_address(this);
}

std::expected<void, StackError> SctpTransport::start() {
  sockaddr_conn remote{};
  remote.sconn_family = AF_CONN;
  remote.sconn_port = htons(config_.remotePort);
  // Both ends carry this object's address. AF_CONN does no routing with it; it is the token that
  // onOutput gets back and that handlePacket passes in.
  remote.sconn_addr = this;
  // The socket is non-blocking, so EINPROGRESS is the normal result while the handshake runs;
  // success is reported later by SCTP_COMM_UP.
  if (usrsctp_connect(socket_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0 && errno != EINPROGRESS) {
    return sctpError("cannot start SCTP");
  }
  process();
  return {};
}

// Copies the packet, as the buffer belongs to usrsctp. Holding registryMutex to the end keeps the
// transport alive, because its destructor must take that mutex before it can go on.
int SctpTransport::onOutput(void* address, void* buffer, size_t length, uint8_t, uint8_t) noexcept {
  std::lock_guard lock(global().registryMutex);
  if (!global().live.contains(address)) return 0;
  auto* t = static_cast<SctpTransport*>(address);
  const auto* p = static_cast<const uint8_t*>(buffer);
  std::lock_guard queue(t->queueMutex_);
  t->packets_.emplace_back(p, p + length);
  return 0;
}

int SctpTransport::onReceive(struct socket*, union sctp_sockstore, void* data, size_t length,
                             struct sctp_rcvinfo info, int flags, void* self) noexcept {
  if (!data) return 1;  // the association went away
  {
    std::lock_guard lock(global().registryMutex);
    if (global().live.contains(self)) {
      auto* t = static_cast<SctpTransport*>(self);
      Received r;
      r.stream = info.rcv_sid;
      // The PPID arrives in network byte order and the stream id in host order, so only the PPID
      // is converted.
      r.ppid = ntohl(info.rcv_ppid);
      r.complete = (flags & MSG_EOR) != 0;
      r.notification = (flags & MSG_NOTIFICATION) != 0;
      const auto* p = static_cast<const uint8_t*>(data);
      r.data.assign(p, p + length);
      std::lock_guard queue(t->queueMutex_);
      t->received_.push_back(std::move(r));
    }
  }
  // usrsctp hands ownership of the buffer to the callback, so it is freed even when the transport
  // is gone.
  std::free(data);
  return 1;
}

// Derives the total released so far from the free space. With a 2,097,152-byte buffer, 1,500,000
// free and 3,000,000 handed over, 597,152 bytes are in use and 2,402,848 released.
// settleAcknowledged later assigns that total to channels.
int SctpTransport::onSendSpace(struct socket*, uint32_t free, void* self) noexcept {
  std::lock_guard lock(global().registryMutex);
  if (!global().live.contains(self)) return 0;
  auto* t = static_cast<SctpTransport*>(self);
  // What usrsctp still holds is the buffer minus its free space; the rest
  // of what we handed over has been acknowledged (or abandoned).
  const uint64_t inUse = t->sendBufferSize_ > static_cast<int>(free) ? uint64_t(t->sendBufferSize_) - free : 0;
  const uint64_t handed = t->handedOver_.load();
  const uint64_t released = handed > inUse ? handed - inUse : 0;
  uint64_t previous = t->released_.load();
  // Keeps released_ from going backwards: a failed exchange reloads `previous`, and the loop ends
  // once another thread has stored an equal or larger total.
  while (released > previous && !t->released_.compare_exchange_weak(previous, released)) {
  }
  return 0;
}

void SctpTransport::handlePacket(std::span<const uint8_t> packet) {
  if (closed_) return;
  // May run the callbacks before it returns; they only queue, so process() has to follow to act on
  // the packet and its acknowledgements.
  usrsctp_conninput(this, packet.data(), packet.size(), 0);
  process();
}

// The clock is shared by all transports, so when several call this for the same span, each
// millisecond reaches usrsctp once.
void SctpTransport::advanceTimers(uint64_t nowMicros) {
  std::lock_guard lock(global().timerMutex);
  Global& g = global();
  // The first call, or a clock that went back, only sets a new base. Without this the unsigned
  // subtraction below would wrap to a huge interval.
  if (!g.haveTime || nowMicros < g.lastTimerMicros) {
    g.haveTime = true;
    g.lastTimerMicros = nowMicros;
  }
  const uint64_t elapsedMs = (nowMicros - g.lastTimerMicros) / 1000;
  if (elapsedMs > 0) {
    // Moves on by whole milliseconds and keeps the remainder: after 2,500 µs usrsctp gets 2 ms and
    // 500 µs count towards the next call. One call passes on at most 60 s.
    g.lastTimerMicros += elapsedMs * 1000;
    usrsctp_handle_timers(static_cast<uint32_t>(std::min<uint64_t>(elapsedMs, 60'000)));
  }
}

void SctpTransport::handleTimeout(uint64_t nowMicros) {
  advanceTimers(nowMicros);
  process();
}

std::optional<uint64_t> SctpTransport::nextTimeout(uint64_t nowMicros) const {
  // No deadline once closed. Other associations' timers then depend on their own transports' ticks
  // or on a direct advanceTimers call.
  if (closed_) return std::nullopt;
  // usrsctp does not tell its next timer; tick often while anything is
  // outstanding and less often when idle.
  return nowMicros + (!connected_ || totalBuffered() > 0 ? kBusyTickMicros : kIdleTickMicros);
}

std::optional<std::vector<uint8_t>> SctpTransport::pollPacket() {
  std::lock_guard lock(queueMutex_);
  if (packets_.empty()) return std::nullopt;
  auto p = std::move(packets_.front());
  packets_.pop_front();
  return p;
}

// Needs no lock, unlike pollPacket: events_ is touched only on the caller's thread, never by a
// callback.
std::optional<SctpTransport::Event> SctpTransport::pollEvent() {
  if (events_.empty()) return std::nullopt;
  Event e = std::move(events_.front());
  events_.pop_front();
  return e;
}

// Takes one entry at a time and drops queueMutex_ before handling it, because handling may send,
// and onOutput locks the same mutex. Re-checking the queue each round also picks up entries queued
// meanwhile.
void SctpTransport::process() {
  for (;;) {
    Received r;
    {
      std::lock_guard lock(queueMutex_);
      if (received_.empty()) break;
      r = std::move(received_.front());
      received_.pop_front();
    }
    if (r.notification) {
      onNotification(r.data);
    } else {
      onMessage(r);
    }
  }
  // Settling comes before flushing so that acknowledged bytes leave the accounts before new ones
  // are added.
  settleAcknowledged();
  flushPending();
}

void SctpTransport::onNotification(std::span<const uint8_t> data) {
  if (data.size() < 8) return;  // type, flags, length
  union sctp_notification n{};
  // Copied into a zeroed local union, which gives proper alignment and defined values for fields a
  // short notification lacks.
  std::memcpy(&n, data.data(), std::min(data.size(), sizeof n));
  switch (n.sn_header.sn_type) {
    case SCTP_ASSOC_CHANGE:
      switch (n.sn_assoc_change.sac_state) {
        case SCTP_COMM_UP:
        case SCTP_RESTART:
          fixPathMtu();
          // A restart also lands here, but `connected` is reported just once; only the path MTU is
          // set again.
          if (!connected_) {
            connected_ = true;
            events_.push_back(Event{Event::Kind::connected, 0, {}, {}, true});
          }
          break;
        case SCTP_COMM_LOST:
        case SCTP_SHUTDOWN_COMP:
        case SCTP_CANT_STR_ASSOC:
          markClosed();
          break;
        default:
          break;
      }
      break;
    case SCTP_SHUTDOWN_EVENT:
      markClosed();
      break;
    case SCTP_STREAM_RESET_EVENT: {
      const auto& e = n.sn_strreset_event;
      // Only the peer resetting its sending side closes a channel here; confirmation of our own
      // outgoing reset is ignored.
      if (!(e.strreset_flags & SCTP_STREAM_RESET_INCOMING_SSN)) break;
      if (e.strreset_flags & (SCTP_STREAM_RESET_DENIED | SCTP_STREAM_RESET_FAILED)) break;
      // The ids follow the fixed part, so they are read from `data` rather than from the union
      // copy. The count trusts neither length alone: 16 bytes with a 12-byte header give two ids,
      // and an odd last byte is dropped.
      const size_t header = offsetof(sctp_stream_reset_event, strreset_stream_list);
      const size_t count = std::min<size_t>(e.strreset_length, data.size()) > header
                               ? (std::min<size_t>(e.strreset_length, data.size()) - header) / sizeof(uint16_t)
                               : 0;
      std::vector<uint16_t> streams(count);
      if (count) std::memcpy(streams.data(), data.data() + header, count * sizeof(uint16_t));
      resetIncoming(streams);
      break;
    }
    default:
      break;
  }
}

void SctpTransport::fixPathMtu() {
  sctp_paddrparams params{};
  auto* remote = reinterpret_cast<sockaddr_conn*>(&params.spp_address);
  remote->sconn_family = AF_CONN;
  remote->sconn_port = htons(config_.remotePort);
  remote->sconn_addr = this;
  params.spp_flags = SPP_PMTUD_DISABLE;
  // 1148 plus the 12-byte common header and 37 bytes of DTLS overhead makes 1197, just under 1200.
  // Discovery is disabled above so that usrsctp keeps this value.
  params.spp_pathmtu = kSctpMtu;
  (void)setOption(socket_, IPPROTO_SCTP, SCTP_PEER_ADDR_PARAMS, params);
}

// Several notifications can announce the same end, such as a shutdown event and then its
// completion; the flag reduces them to one `closed` event. Channels get no channelClose of their
// own.
void SctpTransport::markClosed() {
  if (closed_) return;
  closed_ = true;
  events_.push_back(Event{Event::Kind::closed, 0, {}, {}, true});
}

void SctpTransport::resetIncoming(std::span<const uint16_t> streams) {
  // A copy, so the empty-list case can fill in ids and the loop can erase from channels_ without
  // disturbing its own iteration.
  std::vector<uint16_t> ids(streams.begin(), streams.end());
  if (ids.empty()) {
    // An empty list resets every stream.
    for (const auto& [id, channel] : channels_) ids.push_back(id);
  }
  for (const uint16_t id : ids) {
    auto it = channels_.find(id);
    if (it == channels_.end()) continue;
    // The peer closed its side; close ours too, unless we began.
    if (!it->second.closing) resetOutgoing(id);
    events_.push_back(Event{Event::Kind::channelClose, id, it->second.label, {}, true});
    channels_.erase(it);
  }
  std::erase_if(inFlight_, [this](const auto& entry) { return !channels_.contains(entry.first); });
}

// Handles DCEP control messages first, then channel data. A channel that is closing still delivers
// incoming data until the peer resets its side.
void SctpTransport::onMessage(Received& r) {
  if (r.ppid == kPpidDcep) {
    if (r.data.empty()) return;
    if (r.data[0] == kDcepOpen) {
      const auto open = parseDcepOpen(r.data);
      if (!open) return;
      Channel c;
      c.label = open->label;
      c.options.ordered = !open->unordered();
      if (open->reliabilityKind() == 1) c.options.maxRetransmits = open->reliability;
      if (open->reliabilityKind() == 2) c.options.maxPacketLifeTimeMs = open->reliability;
      // A channel the peer opens is usable at once; one opened by openChannel waits for the ACK.
      c.open = true;
      channels_[r.stream] = std::move(c);
      // The ACK goes ordered and reliably, whatever the channel is.
      const std::vector<uint8_t> ack{kDcepAck};
      // Default options mean ordered and fully reliable, which is what sendNow reads from it.
      Channel control;
      (void)sendNow(r.stream, control, ack, kPpidDcep);
      events_.push_back(Event{Event::Kind::channelOpen, r.stream, open->label, {}, true});
    } else if (r.data[0] == kDcepAck) {
      auto it = channels_.find(r.stream);
      if (it != channels_.end() && !it->second.open) {
        it->second.open = true;
        events_.push_back(Event{Event::Kind::channelOpen, r.stream, it->second.label, {}, true});
      }
    }
    return;
  }
  auto it = channels_.find(r.stream);
  // Data for a stream without an open channel is dropped.
  if (it == channels_.end() || !it->second.open) return;
  Channel& c = it->second;
  // Partial delivery hands a large message over in fragments; the deprecated
  // partial PPIDs do the same at the channel level.
  const bool last = r.complete && r.ppid != kPpidBinaryPartial && r.ppid != kPpidStringPartial;
  // A peer ignoring our max-message-size would otherwise grow `partial`
  // without bound: the rest of such a message is dropped as it arrives.
  if (!c.discarding && config_.localMaxMessageSize != 0 &&
      c.partial.size() + r.data.size() > config_.localMaxMessageSize) {
    c.discarding = true;
    // Swapping with an empty vector gives the memory back, which clear() would not.
    std::vector<uint8_t>().swap(c.partial);
  }
  // Checked in the same call that sets the flag, so an oversized message arriving in one piece is
  // dropped and the flag cleared at once. In fragments, the flag holds until the last one, and the
  // next message starts afresh.
  if (c.discarding) {
    if (last) c.discarding = false;
    return;
  }
  c.partial.insert(c.partial.end(), r.data.begin(), r.data.end());
  if (!last) return;
  Event e{Event::Kind::channelData, r.stream, {}, {}, true};
  // The PPID of the last fragment decides the type. For the two empty PPIDs the placeholder byte
  // in `partial` is left out, so the event carries no data.
  switch (r.ppid) {
    case kPpidString:
      e.binary = false;
      e.data = std::move(c.partial);
      break;
    case kPpidBinary:
      e.data = std::move(c.partial);
      break;
    case kPpidStringEmpty:
      e.binary = false;
      break;
    case kPpidBinaryEmpty:
      break;
    default:
      c.partial.clear();
      return;  // unknown PPID: drop
  }
  // A moved-from vector has an unspecified value; clearing ensures the next message starts empty.
  c.partial.clear();
  events_.push_back(std::move(e));
}

std::expected<void, StackError> SctpTransport::openChannel(uint16_t id, const std::string& label,
                                                           ChannelOptions options) {
  if (channels_.contains(id)) return std::unexpected(StackError{StackError::Kind::channel, "channel id in use"});
  if (id >= kStreams) return std::unexpected(StackError{StackError::Kind::channel, "channel id out of range"});
  DcepOpen open;
  open.label = label;
  // The high bit marks unordered and the low bits the reliability kind: unordered with 3
  // retransmits gives 0x81 and reliability 3. If both limits are set, maxRetransmits wins, as in
  // sendNow.
  open.channelType = options.ordered ? 0 : 0x80;
  if (options.maxRetransmits) {
    open.channelType |= 1;
    open.reliability = *options.maxRetransmits;
  } else if (options.maxPacketLifeTimeMs) {
    open.channelType |= 2;
    open.reliability = *options.maxPacketLifeTimeMs;
  }
  Channel c;
  c.label = label;
  c.options = options;
  // OPEN goes ordered and reliably, whatever options the channel itself has.
  const Channel control;
  if (!sendNow(id, control, writeDcepOpen(open), kPpidDcep)) return sctpError("cannot send DCEP OPEN");
  // Registered only after the send succeeded, so a failure leaves the id free. The ACK cannot be
  // missed in between, because callbacks only queue it for process(). Until it is handled, send()
  // refuses the channel.
  channels_[id] = std::move(c);
  return {};
}

// Sends one whole message with the channel's ordering and reliability. False means usrsctp took
// nothing, and errno tells why.
bool SctpTransport::sendNow(uint16_t id, const Channel& channel, std::span<const uint8_t> data, uint32_t ppid) {
  sctp_sendv_spa spa{};
  spa.sendv_flags = SCTP_SEND_SNDINFO_VALID;
  spa.sendv_sndinfo.snd_sid = id;
  spa.sendv_sndinfo.snd_ppid = htonl(ppid);
  spa.sendv_sndinfo.snd_flags = SCTP_EOR;
  if (!channel.options.ordered) spa.sendv_sndinfo.snd_flags |= SCTP_UNORDERED;
  // Tests whether a limit is present, not its value, so 0 retransmits is a real setting: send once
  // and never repeat.
  if (channel.options.maxRetransmits) {
    spa.sendv_flags |= SCTP_SEND_PRINFO_VALID;
    spa.sendv_prinfo.pr_policy = SCTP_PR_SCTP_RTX;
    spa.sendv_prinfo.pr_value = *channel.options.maxRetransmits;
  } else if (channel.options.maxPacketLifeTimeMs) {
    spa.sendv_flags |= SCTP_SEND_PRINFO_VALID;
    spa.sendv_prinfo.pr_policy = SCTP_PR_SCTP_TTL;
    spa.sendv_prinfo.pr_value = *channel.options.maxPacketLifeTimeMs;
  }
  const ssize_t n =
      usrsctp_sendv(socket_, data.data(), data.size(), nullptr, 0, &spa, sizeof spa, SCTP_SENDV_SPA, 0);
  return n >= 0;
}

// Success means the message was accepted and queued; it may leave later, when the association is
// up or usrsctp has room.
std::expected<void, StackError> SctpTransport::send(uint16_t id, std::span<const uint8_t> message, bool binary) {
  auto it = channels_.find(id);
  if (it == channels_.end() || !it->second.open || it->second.closing) {
    return std::unexpected(StackError{StackError::Kind::channel, "the channel is not open"});
  }
  if (config_.remoteMaxMessageSize != 0 && message.size() > config_.remoteMaxMessageSize) {
    return std::unexpected(StackError{StackError::Kind::channel, "message larger than the peer's max-message-size"});
  }
  // Such a message could never fit, and flushPending would keep retrying it at the head of the
  // queue, blocking everything behind it.
  if (message.size() > static_cast<size_t>(sendBufferSize_)) {
    return std::unexpected(StackError{StackError::Kind::channel, "message larger than the send buffer"});
  }
  Channel& c = it->second;
  uint32_t ppid = binary ? kPpidBinary : kPpidString;
  std::vector<uint8_t> bytes(message.begin(), message.end());
  if (message.empty()) {
    // RFC 8831 6.6: an empty message is one zero byte with its own PPID.
    ppid = binary ? kPpidBinaryEmpty : kPpidStringEmpty;
    bytes.assign(1, 0);
  }
  // Counts the caller's bytes, so an empty message adds 0 although one byte is sent; flushPending
  // subtracts by the same rule.
  c.pendingBytes += message.size();
  // Queued even when it could go at once, so it cannot overtake earlier messages still waiting on
  // the channel.
  c.pending.emplace_back(std::move(bytes), ppid);
  flushPending();
  return {};
}

void SctpTransport::flushPending() {
  if (!connected_ || closed_) return;
  for (auto& [id, c] : channels_) {
    while (!c.pending.empty()) {
      auto& [bytes, ppid] = c.pending.front();
      // The break ends this channel's turn only; the loop still tries the others, in order of id.
      if (!sendNow(id, c, bytes, ppid)) break;  // no room in usrsctp: keep it queued
      const size_t counted = (ppid == kPpidBinaryEmpty || ppid == kPpidStringEmpty) ? 0 : bytes.size();
      c.pendingBytes -= counted;
      // Uses the real size, 1 for an empty message, because this is matched against what usrsctp
      // reports as released.
      c.inSctp += bytes.size();
      inFlight_.emplace_back(id, bytes.size());
      handedOver_ += bytes.size();
      // Must come last: `bytes` and `ppid` refer into this front element.
      c.pending.pop_front();
    }
  }
}

void SctpTransport::settleAcknowledged() {
  // Acknowledgements free the oldest bytes first.
  const uint64_t released = released_.load();
  // Settles whole messages only. With 100 bytes settled, 50 and 80 in flight and 200 released, the
  // first goes (150) and the second stays (230), counted in full until its last byte is released.
  while (!inFlight_.empty() && settled_ + inFlight_.front().second <= released) {
    const auto [id, bytes] = inFlight_.front();
    inFlight_.pop_front();
    settled_ += bytes;
    auto it = channels_.find(id);
    // The clamp keeps the unsigned count from wrapping, for example when a new OPEN replaced the
    // entry and its inSctp restarted at 0.
    if (it != channels_.end()) it->second.inSctp -= std::min(it->second.inSctp, bytes);
  }
}

void SctpTransport::resetOutgoing(uint16_t id) {
  // The stream list is a trailing array outside sizeof the struct, so room for one id is added by
  // hand.
  const size_t size = sizeof(sctp_reset_streams) + sizeof(uint16_t);
  std::vector<uint8_t> buffer(size);
  auto* reset = reinterpret_cast<sctp_reset_streams*>(buffer.data());
  reset->srs_assoc_id = SCTP_ALL_ASSOC;
  reset->srs_flags = SCTP_STREAM_RESET_OUTGOING;
  reset->srs_number_streams = 1;
  reset->srs_stream_list[0] = id;
  usrsctp_setsockopt(socket_, IPPROTO_SCTP, SCTP_RESET_STREAMS, reset, static_cast<socklen_t>(size));
}

void SctpTransport::closeChannel(uint16_t id) {
  auto it = channels_.find(id);
  if (it == channels_.end() || it->second.closing) return;
  // Set before the reset so that resetIncoming sends no second one when the peer answers. The
  // entry stays, and channelClose waits, until that answer arrives.
  it->second.closing = true;
  resetOutgoing(id);
  process();
}

bool SctpTransport::isOpen(uint16_t id) const {
  const auto it = channels_.find(id);
  return it != channels_.end() && it->second.open && !it->second.closing;
}

std::optional<std::string> SctpTransport::label(uint16_t id) const {
  const auto it = channels_.find(id);
  if (it == channels_.end()) return std::nullopt;
  return it->second.label;
}

// Nothing for an unknown id, which also covers a channel already closed and erased; zero means the
// channel exists and has nothing outstanding.
std::optional<size_t> SctpTransport::bufferedAmount(uint16_t id) const {
  const auto it = channels_.find(id);
  if (it == channels_.end()) return std::nullopt;
  return it->second.pendingBytes + it->second.inSctp;
}

size_t SctpTransport::totalBuffered() const {
  size_t total = 0;
  for (const auto& [id, c] : channels_) total += c.pendingBytes + c.inSctp;
  return total;
}

}  // namespace halvern::browser_webrtc::stack
