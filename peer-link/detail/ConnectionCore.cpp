/*
 * Feeds packets, timer expiries and callers' requests into one QuicConnection and carries its
 * output to a socket or relay. A typical turn takes mu_, calls the connection, writes what is due,
 * re-arms the timer and finally runs the queued completions with mu_ released. The host methods
 * are called back from within such a turn, so they rely on the lock already being held and do not
 * take it. Results that callers need at once are read or checked under mu_ on their own thread,
 * while the remaining work is posted to the worker.
 */
#include "peer-link/detail/ConnectionCore.hpp"

namespace halvern::peer_link::detail {

namespace {

// The timer is re-armed only when the deadline moves more than this much
// earlier: re-arming costs system calls, and the library's deadline moves
// with nearly every packet. A timer that fires early finds nothing due and
// re-arms for the real deadline; one kept despite a slightly earlier
// deadline fires at most the slack late.
constexpr uint64_t kTimerSlackMicros = 1'000;

}  // namespace

// Takes only the worker and the route out of init; make() still uses the rest. The timer is built
// from worker_, not from init.worker, which is empty by then, so worker_ must stay declared before
// timer_.
ConnectionCore::ConnectionCore(Init& init)
    : worker_(std::move(init.worker)),
      endpoint_(init.host),
      clock_(init.clock),
      route_(std::move(init.route)),
      timer_(worker_->io()) {}

ConnectionCore::~ConnectionCore() = default;

PeerLinkResult<std::shared_ptr<ConnectionCore>> ConnectionCore::connect(Init init) {
  // A null Initial is what makes this a client connection in make().
  return make(std::move(init), nullptr);
}

PeerLinkResult<std::shared_ptr<ConnectionCore>> ConnectionCore::accept(Init init,
                                                                       const ngtcp2_pkt_hd& initial) {
  return make(std::move(init), &initial);
}

PeerLinkResult<std::shared_ptr<ConnectionCore>> ConnectionCore::make(Init init,
                                                                     const ngtcp2_pkt_hd* initial) {
  std::shared_ptr<ConnectionCore> core(new ConnectionCore(init));
  // The connection registers its ids with the endpoint while it is made,
  // which needs the shared owner above.
  // A relayed connection's library path: stand-ins from the documentation
  // range, never dialled.
  const base::SocketAddress relayLocal(boost::asio::ip::make_address("2001:db8::1"), 1);
  const base::SocketAddress relayRemote(boost::asio::ip::make_address("2001:db8::2"), 2);
  // The route has to be read from the core, since the constructor moved it out of init.
  const bool relayed = core->route_.isRelay();
  QuicConnection::Init q{core.get(),
                         std::move(init.tls),
                         init.settings,
                         relayed ? relayLocal : core->route_.socket->localEndpoint(),
                         relayed ? relayRemote : core->route_.remote,
                         std::move(init.alpns),
                         init.expectedPeer};
  // Making the connection already calls host methods, which expect mu_ to be held. The lock is
  // declared after core, so an error return releases it before core can be destroyed.
  std::lock_guard lock(core->mu_);
  // quic_ is still null during this call. A host method reached from here must not use it;
  // pathChanged() returns early because there are no watchers yet.
  auto quic = initial ? QuicConnection::accept(std::move(q), *initial, core->nowMicros())
                      : QuicConnection::connect(std::move(q), core->nowMicros());
  if (!quic) return std::unexpected(quic.error());
  core->quic_ = std::move(*quic);
  return core;
}

// QuicConnection::Host.

void ConnectionCore::sendPackets(std::span<const base::ByteView> packets) {
  if (route_.isRelay()) {
    for (const auto& packet : packets) route_.relay->send(route_.relayPeer, packet);
    return;
  }
  // One packet goes out with a plain send; any other number, such as three, is handed to the
  // socket as one batch.
  if (packets.size() == 1) {
    route_.socket->send(route_.remote, packets.front());
  } else {
    route_.socket->sendBatch(route_.remote, packets);
  }
}

void ConnectionCore::connectionIdIssued(base::ByteView cid) {
  // endpoint_ is null once the connection has finished or the endpoint has closed it. The host
  // methods here then do nothing.
  if (endpoint_) endpoint_->registerConnectionId(cid, shared_from_this());
}

void ConnectionCore::connectionIdRetired(base::ByteView cid) {
  if (endpoint_) endpoint_->retireConnectionId(cid);
}

void ConnectionCore::statelessResetToken(uint8_t* token, const ngtcp2_cid& cid) {
  if (endpoint_) endpoint_->statelessResetToken(token, cid);
}

void ConnectionCore::handshakeEnded() {
  if (endpoint_) endpoint_->handshakeEnded(*this);
}

void ConnectionCore::pathChanged() {
  if (pathWatchers_.empty()) return;
  // The watchers are copied because the report runs later without mu_, when the map may have
  // changed. The copy also lets them hear the final, empty report after the map is cleared below.
  std::vector<std::shared_ptr<PathWatch>> watchers;
  for (auto& [id, w] : pathWatchers_) watchers.push_back(w);
  std::vector<PeerLinkPathSnapshot> paths;
  if (quic_->isClosed()) {
    // The last report: no path anymore.
    pathWatchers_.clear();
  } else {
    paths = pathsLocked();
  }
  // Deferred, so that the callbacks run from runCompletions() with mu_ released and may call back
  // into this connection.
  quic_->defer([watchers = std::move(watchers), paths = std::move(paths)] {
    for (auto& w : watchers) {
      if (w->active.load(std::memory_order_acquire)) w->callback->onPathsChange(paths);
    }
  });
}

void ConnectionCore::finished() {
  cancelTimerLocked();
  ConnectionHost* endpoint = endpoint_;
  // Cleared before the call, so later host methods find no endpoint. The local copy serves for
  // this one last notice.
  endpoint_ = nullptr;
  if (endpoint) endpoint->connectionFinished(shared_from_this());
}

// The loop around the connection.

void ConnectionCore::runCompletions(std::unique_lock<std::mutex>& lock) {
  // A completion may lead back into this function while the lock is released. Only the outermost
  // call clears the flag, so it stays true until the whole loop is done.
  bool outer = !runningCompletions_;
  runningCompletions_ = true;
  // Completions may queue further ones while they run, so the loop goes on until none are left.
  // Each batch is taken out under the lock and run without it.
  while (quic_->hasCompletions()) {
    auto work = quic_->takeCompletions();
    lock.unlock();
    for (auto& f : work) f();
    lock.lock();
  }
  if (outer) runningCompletions_ = false;
}

void ConnectionCore::afterEventLocked() {
  // The write comes first because it can change both the deadline and whether more output is
  // waiting, which the next step reads.
  quic_->flush(nowMicros());
  afterOutputLocked();
}

void ConnectionCore::afterOutputLocked() {
  armTimerLocked();
  // flushPosted_ keeps repeated calls from queueing a flush each while one is already on its way.
  if (quic_->wantsWrite() && !flushPosted_) {
    // Come back after the other handlers ran.
    flushPosted_ = true;
    // The weak pointer keeps a waiting flush from prolonging the connection's life.
    worker_->post([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->flushNow();
    });
  }
}

void ConnectionCore::receivePacket(base::ByteView packet, bool writeAfter) {
  std::unique_lock lock(mu_);
  uint64_t now = nowMicros();
  quic_->receivePacket(packet, now);
  // Without writeAfter nothing is sent and the timer is not re-armed; both wait for the promised
  // flushAfterReads(). A connection that has finished needs no timer, so that one is cancelled at
  // once.
  if (writeAfter) {
    quic_->flushAfterReads(now);
    afterOutputLocked();
  } else if (quic_->isFinished()) {
    cancelTimerLocked();
  }
  runCompletions(lock);
}

void ConnectionCore::flushAfterReads() {
  std::unique_lock lock(mu_);
  // A flush posted earlier may still be queued and will simply run as well. Clearing the flag lets
  // afterOutputLocked() post another if output remains.
  flushPosted_ = false;
  if (quic_->isFinished()) return;
  quic_->flushAfterReads(nowMicros());
  afterOutputLocked();
  runCompletions(lock);
}

void ConnectionCore::flushNow() {
  std::unique_lock lock(mu_);
  // Must be cleared before the write: otherwise afterOutputLocked() would believe a flush is still
  // queued and output left over would not get a new one.
  flushPosted_ = false;
  if (quic_->isFinished()) return;
  afterEventLocked();
  runCompletions(lock);
}

void ConnectionCore::armTimerLocked() {
  uint64_t at = quic_->deadlineMicros();
  if (at == kNoDeadline) return cancelTimerLocked();
  // Armed for 10,000, a deadline of 9,500 keeps the timer (10,000 <= 10,500) and fires 500 late,
  // while 8,000 re-arms it (10,000 > 9,000). A later deadline such as 50,000 also keeps it. The
  // sum cannot be reached with kNoDeadline, which returned above.
  if (armedAtMicros_ != kNoDeadline && armedAtMicros_ <= at + kTimerSlackMicros) return;
  uint64_t now = nowMicros();
  armedAtMicros_ = at;
  // A deadline already past gives a wait of zero; the plain unsigned difference would wrap to a
  // huge one. Setting a new expiry cancels the earlier wait, whose handler then gets
  // operation_aborted and returns.
  timer_.expires_after(std::chrono::microseconds(at > now ? at - now : 0));
  timer_.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
    if (ec == boost::asio::error::operation_aborted) return;
    if (auto self = weak.lock()) self->onTimer();
  });
}

void ConnectionCore::cancelTimerLocked() {
  if (armedAtMicros_ == kNoDeadline) return;
  timer_.cancel();
  armedAtMicros_ = kNoDeadline;
}

void ConnectionCore::onTimer() {
  std::unique_lock lock(mu_);
  // The timer has fired, so nothing is armed now. With the old time left in place,
  // armTimerLocked() would take it for an early enough timer and skip arming the next one.
  armedAtMicros_ = kNoDeadline;
  quic_->handleTimeout(nowMicros());
  afterOutputLocked();
  runCompletions(lock);
}

void ConnectionCore::closeForEndpoint() {
  std::unique_lock lock(mu_);
  quic_->closeForEndpoint(nowMicros());
  // The endpoint forgets us now; no more host calls.
  endpoint_ = nullptr;
  // Nothing is re-armed or posted after this close, unlike in the other turns; only the queued
  // completions still run.
  cancelTimerLocked();
  runCompletions(lock);
}

// Operations from any thread.

void ConnectionCore::whenEstablished(Completion<void> done) {
  onWorker([done = std::move(done)](QuicConnection& c, uint64_t) mutable {
    c.whenEstablished(std::move(done));
  });
}

void ConnectionCore::close(uint64_t code, base::Bytes reason) {
  onWorker(
      [code, reason = std::move(reason)](QuicConnection& c, uint64_t now) { c.close(code, reason, now); });
}

void ConnectionCore::whenClosed(std::function<void(std::string)> done) {
  onWorker(
      [done = std::move(done)](QuicConnection& c, uint64_t) mutable { c.whenClosed(std::move(done)); });
}

std::optional<std::string> ConnectionCore::closeReason() const {
  std::lock_guard lock(mu_);
  // Shows the state as of now: a close() still waiting in the worker's queue is not visible yet.
  return quic_->closeReason();
}

bool ConnectionCore::isServer() const {
  std::lock_guard lock(mu_);
  return quic_->isServer();
}

std::optional<PeerLinkEndpointId> ConnectionCore::remoteId() const {
  std::lock_guard lock(mu_);
  return quic_->remoteId();
}

base::Bytes ConnectionCore::alpn() const {
  std::lock_guard lock(mu_);
  return quic_->alpn();
}

void ConnectionCore::openStream(bool bidi, Completion<int64_t> done) {
  onWorker([bidi, done = std::move(done)](QuicConnection& c, uint64_t) mutable {
    c.openStream(bidi, std::move(done));
  });
}

void ConnectionCore::acceptStream(bool bidi, Completion<int64_t> done) {
  onWorker([bidi, done = std::move(done)](QuicConnection& c, uint64_t) mutable {
    c.acceptStream(bidi, std::move(done));
  });
}

void ConnectionCore::write(int64_t id, base::Bytes data, Completion<void> done) {
  onWorker([id, data = std::move(data), done = std::move(done)](QuicConnection& c, uint64_t) mutable {
    c.write(id, std::move(data), std::move(done));
  });
}

PeerLinkResult<void> ConnectionCore::finish(int64_t id) {
  std::lock_guard lock(mu_);
  // Checked on the caller's thread so that a refusal is returned directly. The change itself is
  // made later on the worker, by when the stream may have moved on.
  if (auto ok = quic_->checkFinish(id); !ok) return ok;
  // Posted while mu_ is held, and the task locks mu_ itself, so it has to run later and not inside
  // post(). The same holds for resetStream() and stopReading().
  onWorker([id](QuicConnection& c, uint64_t) { c.applyFinish(id); });
  return {};
}

PeerLinkResult<void> ConnectionCore::resetStream(int64_t id, uint64_t code) {
  std::lock_guard lock(mu_);
  if (auto ok = quic_->checkReset(id); !ok) return ok;
  onWorker([id, code](QuicConnection& c, uint64_t) { c.applyReset(id, code); });
  return {};
}

PeerLinkResult<void> ConnectionCore::setPriority(int64_t id, int32_t priority) {
  std::lock_guard lock(mu_);
  // Changes the priority in place under the lock; no write is triggered, so it matters from the
  // next one on.
  return quic_->setPriority(id, priority);
}

PeerLinkResult<int32_t> ConnectionCore::priority(int64_t id) const {
  std::lock_guard lock(mu_);
  return quic_->priority(id);
}

void ConnectionCore::whenStopped(int64_t id, Completion<std::optional<uint64_t>> done) {
  onWorker([id, done = std::move(done)](QuicConnection& c, uint64_t) mutable {
    c.whenStopped(id, std::move(done));
  });
}

void ConnectionCore::read(int64_t id, size_t n, bool exact, Completion<std::optional<base::Bytes>> done) {
  // Goes through onWorker, with a write afterwards, because taking stream data can free flow
  // control credit that the peer should hear about.
  onWorker([id, n, exact, done = std::move(done)](QuicConnection& c, uint64_t) mutable {
    c.read(id, n, exact, std::move(done));
  });
}

PeerLinkResult<void> ConnectionCore::stopReading(int64_t id, uint64_t code) {
  std::lock_guard lock(mu_);
  if (auto ok = quic_->checkStopReading(id); !ok) return ok;
  onWorker([id, code](QuicConnection& c, uint64_t) { c.applyStopReading(id, code); });
  return {};
}

PeerLinkResult<void> ConnectionCore::sendDatagram(base::Bytes datagram) {
  std::lock_guard lock(mu_);
  // Queued right here under the lock, so a refusal reaches the caller directly and no flush is
  // posted for it.
  if (auto queued = quic_->sendDatagram(std::move(datagram)); !queued) return queued;
  if (!flushPosted_) {
    flushPosted_ = true;
    // Ten datagrams sent before the worker gets to this task share the one flush. The task owns
    // the connection, so it lives at least until they have been offered for writing.
    worker_->post([self = shared_from_this()] { self->flushNow(); });
  }
  return {};
}

void ConnectionCore::readDatagram(Completion<base::Bytes> done) {
  {
    std::lock_guard lock(mu_);
    // The shortcut needs the completion loop to be running on this thread, since that loop
    // delivers the result. The count must be zero to keep reads in order: with read A still
    // posted, a read B made now is posted behind it instead of taking A's datagram.
    if (worker_->onWorkerThread() && runningCompletions_ && datagramReadsPosted_ == 0 &&
        quic_->datagramWaiting()) {
      // Called from one of this connection's completions, typically the
      // previous read's: the loop running them takes this one as well,
      // without a round through the worker's queue per datagram.
      quic_->readDatagram(std::move(done));
      return;
    }
    ++datagramReadsPosted_;
  }
  // Datagrams take no flow control credit: reading one gives the library
  // nothing to send.
  onWorkerQuiet([done = std::move(done)](ConnectionCore& c) mutable {
    // Lowered under the same lock as the read itself, so the shortcut cannot see a zero count
    // while this read is still outstanding.
    --c.datagramReadsPosted_;
    c.quic_->readDatagram(std::move(done));
  });
}

std::optional<size_t> ConnectionCore::maxDatagramSize() const {
  std::lock_guard lock(mu_);
  return quic_->maxDatagramSize();
}

size_t ConnectionCore::datagramSendBufferSpace() const {
  std::lock_guard lock(mu_);
  return quic_->datagramSendBufferSpace();
}

std::optional<double> ConnectionCore::rttMillis() const {
  std::lock_guard lock(mu_);
  return quic_->rttMillis();
}

std::vector<PeerLinkPathSnapshot> ConnectionCore::pathsLocked() const {
  auto figures = quic_->pathFigures();
  // No figures means no path to report, so the list is empty; otherwise it holds exactly one
  // entry.
  if (!figures) return {};
  PeerLinkPathSnapshot path;
  if (route_.isRelay()) {
    path.id = "relay " + route_.relayUrl;
    path.remoteAddr = route_.relayUrl;
    path.isRelay = true;
  } else {
    std::string remote = base::formatSocketAddress(route_.remote);
    path.id = "direct " + remote;
    path.remoteAddr = remote;
    path.isIp = true;
  }
  path.isSelected = true;
  // A round trip time not yet known is reported as 0.
  path.rttMillis = figures->rttMillis.value_or(0);
  path.stats.currentMtu = figures->mtu;
  path.stats.udpTxDatagrams = figures->udpTxDatagrams;
  path.stats.udpTxBytes = figures->udpTxBytes;
  path.stats.udpRxDatagrams = figures->udpRxDatagrams;
  path.stats.udpRxBytes = figures->udpRxBytes;
  return {path};
}

std::vector<PeerLinkPathSnapshot> ConnectionCore::paths() const {
  std::lock_guard lock(mu_);
  return pathsLocked();
}

PeerLinkConnectionStats ConnectionCore::stats() const {
  std::lock_guard lock(mu_);
  return quic_->stats();
}

PeerLinkWatchHandle ConnectionCore::watchPaths(std::shared_ptr<PeerLinkPathChangeCallback> callback) {
  std::lock_guard lock(mu_);
  // A closed connection will report no more changes, so the caller gets an empty handle and the
  // callback is dropped.
  if (quic_->isClosed()) return PeerLinkWatchHandle();
  uint64_t id = nextWatchId_++;
  auto watch = std::make_shared<PathWatch>();
  watch->callback = std::move(callback);
  pathWatchers_.emplace(id, watch);
  // The handle holds the connection weakly, so keeping a watch does not keep the connection alive.
  return PeerLinkWatchHandle([weak = weak_from_this(), watch, id] {
    // The flag is cleared before the lock is taken, so a report already copied out for delivery
    // sees it too. Erasing an id that the final report already removed does nothing.
    watch->active.store(false, std::memory_order_release);
    if (auto self = weak.lock()) {
      std::lock_guard lock(self->mu_);
      self->pathWatchers_.erase(id);
    }
  });
}

}  // namespace halvern::peer_link::detail
