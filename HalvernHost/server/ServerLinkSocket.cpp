// The WebSocket link of ServerLink: attempts, keepalive, back-off, sending.
#include "HalvernHost/server/ServerLink.hpp"

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <openssl/x509.h>

#include <deque>

#include "HalvernHost/server/Backoff.hpp"
#include "HalvernHost/server/ServerMessage.hpp"
#include "HalvernHost/server/detail/LinkStream.hpp"

namespace halvern::halvern_host::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using Strand = asio::strand<asio::any_io_executor>;
using Reason = std::optional<std::pair<ServerLink::LinkState, std::string>>;

namespace {

using Error = boost::system::error_code;
// A year stands in for no timeout. OneShot::value() needs a finite duration, and the largest one
// the clock can hold would overflow when added to the current time.
constexpr auto kForever = std::chrono::hours(24 * 365);

// At most one result and one waiter; used on one strand only.
class OneShot {
 public:
  explicit OneShot(const Strand& strand) : timer_(strand) {}
  void resolve(bool value) {
    // The first result wins: when closeGoingAway() resolves a box with false after a pong has set
    // it to true, the waiter still gets true.
    if (result_) return;
    result_ = value;
    // Ends the wait in value() early. If nobody waits yet, result_ is enough, because value() then
    // skips the timer.
    timer_.cancel();
  }
  // The result, or false when `timeout` passes first.
  asio::awaitable<bool> value(std::chrono::steady_clock::duration timeout) {
    if (!result_) {
      timer_.expires_after(timeout);
      boost::system::error_code ec;
      co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    // Still empty means the time ran out. Storing false makes that final, so a later resolve(true)
    // changes nothing.
    if (!result_) result_ = false;
    co_return *result_;
  }

 private:
  std::optional<bool> result_;
  asio::steady_timer timer_;
};

}  // namespace

// One run of the link, made anew by each startRun(). Because a run is not reused, cancelling the
// old one cannot stop its successor. linkLoop() and connectOnce() read the flag between steps and
// leave without reporting a state.
struct ServerLink::Run {
  explicit Run(const asio::any_io_executor& executor, Registration r)
      : strand(asio::make_strand(executor)), sleepTimer(strand), registration(std::move(r)) {}
  // Declared before sleepTimer because members are built in declaration order and the timer is
  // built from this strand.
  Strand strand;
  std::atomic<bool> cancelled{false};
  asio::steady_timer sleepTimer;  // the back-off wait; strand only
  const Registration registration;
};

// One connection; every member is used on `strand` only.
struct ServerLink::Connection : std::enable_shared_from_this<Connection> {
  Connection(const Strand& s, std::unique_ptr<detail::LinkStream> stream)
      : strand(s), ws(std::move(stream)), keepTimer(strand) {}

  struct Out {
    std::string text;
    // May be empty. It is called when the write has ended, even with an error, but not when the
    // entry is dropped unsent.
    std::function<void()> done;
  };

  Strand strand;
  std::unique_ptr<detail::LinkStream> ws;
  asio::steady_timer keepTimer;
  // opened and ended stay null until the stream is secured, and pong until the first keepalive
  // ping, so closeGoingAway() tests each before use.
  std::shared_ptr<OneShot> opened, pong, ended;
  std::deque<Out> outbox;
  // True while a writeLoop() runs. A WebSocket stream allows one write at a time, so a second loop
  // must not start.
  bool writing = false;
  bool ready = false;  // opened: writes may start
  bool closed = false;
  bool keepaliveFailed = false;

  // Call it on the strand only; code elsewhere posts to it. After the close an entry is dropped,
  // and before ready it just waits in outbox.
  void enqueue(Out out) {
    if (closed) return;
    outbox.push_back(std::move(out));
    if (writing || !ready) return;
    writing = true;
    asio::co_spawn(strand, writeLoop(shared_from_this()), asio::detached);
  }

  static asio::awaitable<void> writeLoop(std::shared_ptr<Connection> self) {
    while (!self->outbox.empty() && !self->closed) {
      Out out = std::move(self->outbox.front());
      self->outbox.pop_front();
      const Error ec = co_await self->ws->write(std::move(out.text));
      if (out.done) out.done();
      if (ec) break;
    }
    // On an empty queue nothing suspends between the loop's last test and this line, so enqueue()
    // on the same strand cannot add a text that no loop would send.
    self->writing = false;
  }

  // Close code 1001, no reason text; wakes every wait of this connection.
  void markReady() {
    ready = true;
    if (!outbox.empty() && !writing && !closed) {
      writing = true;
      asio::co_spawn(strand, writeLoop(shared_from_this()), asio::detached);
    }
  }

  // Several paths may call this for the same connection; the first call does the work. closed is
  // set before any waiter is woken, because the keepalive loop reads it to tell a close from a
  // missing pong.
  void closeGoingAway() {
    if (closed) return;
    closed = true;
    keepTimer.cancel();
    // ended is left out on purpose: the coroutine below resolves it after close() returns, unless
    // the read loop does so first.
    for (auto* box : {&opened, &pong}) {
      if (*box) (*box)->resolve(false);
    }
    asio::co_spawn(
        strand,
        [self = shared_from_this()]() -> asio::awaitable<void> {
          co_await self->ws->close();
          if (self->ended) self->ended->resolve(true);
        },
        asio::detached);
  }
};

// linkLoop() holds a strong pointer during connectOnce(), so this cannot run while an attempt or
// connection is in progress; stop() is what ends those. A loop in its back-off wait leaves when
// its timer fires.
ServerLink::~ServerLink() {
  std::lock_guard guard(lock_);
  if (runner_) runner_->cancelled = true;
}

double ServerLink::unit() {
  if (config_.unit) return config_.unit();
  // Each draw changes the generator, and after a restart the old and new runs can overlap on
  // different strands.
  std::lock_guard guard(lock_);
  return std::uniform_real_distribution<double>(0.0, 1.0)(random_);
}

void ServerLink::run(Registration registration) { startRun(std::move(registration)); }

// Swaps the run under the lock, then reaches the old timer and socket only through their own
// strands. The new loop does not wait for the old connection to close, so both can exist for a
// while.
void ServerLink::startRun(Registration registration) {
  auto next = std::make_shared<Run>(executor_, registration);
  std::shared_ptr<Run> old;
  std::shared_ptr<Connection> oldSocket;
  {
    std::lock_guard guard(lock_);
    registration_ = std::move(registration);
    // Lets the new run log its first result even if it equals the last one of the old run.
    loggedState_.reset();
    old = std::exchange(runner_, next);
    oldSocket = socket_;
  }
  if (old) {
    // Set before the timer is cancelled, or the woken loop could find the flag clear and begin
    // another attempt.
    old->cancelled = true;
    asio::post(old->strand, [old] { old->sleepTimer.cancel(); });
  }
  if (oldSocket) asio::post(oldSocket->strand, [oldSocket] { oldSocket->closeGoingAway(); });
  asio::co_spawn(next->strand, linkLoop(weak_from_this(), next), asio::detached);
}

void ServerLink::stop() {
  std::shared_ptr<Run> old;
  std::shared_ptr<Connection> oldSocket;
  {
    std::lock_guard guard(lock_);
    old = std::exchange(runner_, nullptr);
    // Without a registration, reconnectNow() and ticketKeyMissing() do nothing until the next
    // run().
    registration_.reset();
    loggedState_.reset();
    oldSocket = socket_;
  }
  if (old) {
    old->cancelled = true;
    asio::post(old->strand, [old] { old->sleepTimer.cancel(); });
  }
  if (oldSocket) asio::post(oldSocket->strand, [oldSocket] { oldSocket->closeGoingAway(); });
}

void ServerLink::reconnectNow() {
  std::optional<Registration> registration;
  {
    std::lock_guard guard(lock_);
    // Copied out because startRun() takes lock_ itself.
    registration = registration_;
  }
  if (registration) startRun(std::move(*registration));
}

// Ends the run as stop() does, but keeps registration_ so that reconnectNow() can start again, and
// tries to send a last message before closing.
void ServerLink::prepareForSleep() {
  std::shared_ptr<Run> old;
  std::shared_ptr<Connection> sock;
  {
    std::lock_guard guard(lock_);
    old = std::exchange(runner_, nullptr);
    sock = socket_;
  }
  if (old) old->cancelled = true;
  if (!sock) {
    if (old) asio::post(old->strand, [old] { old->sleepTimer.cancel(); });
    return;
  }
  // Can run twice, after the write and again from the timer; the second closeGoingAway() returns
  // at once.
  auto close = [sock, old] {
    if (old) old->sleepTimer.cancel();
    sock->closeGoingAway();
  };
  asio::post(sock->strand, [sock, close] {
    sock->enqueue({R"({"type":"sleep"})", close});
    // Never wait more than a second for the goodbye.
    auto timer = std::make_shared<asio::steady_timer>(sock->strand, std::chrono::seconds(1));
    // The handler's copy of the pointer keeps the timer alive. Without it the timer would be
    // destroyed here, its wait aborted, and the close would come at once instead of after a
    // second.
    timer->async_wait([timer, close](const boost::system::error_code&) { close(); });
  });
}

// Uses socket_, not openSocket_, so a message sent while connecting waits in outbox and follows
// the replay. With no connection it is dropped; stored state returns through replayMessages().
void ServerLink::send(const nlohmann::ordered_json& message) {
  if (sendOverride_) {
    sendOverride_(message);
    return;
  }
  std::shared_ptr<Connection> sock;
  {
    std::lock_guard guard(lock_);
    sock = socket_;
  }
  if (!sock) return;
  std::string text;
  try {
    // dump() throws when a string is not valid UTF-8.
    text = message.dump();
  } catch (const nlohmann::json::exception&) {
    return;  // not writable as JSON: dropped
  }
  asio::post(sock->strand, [sock, text = std::move(text)]() mutable { sock->enqueue({std::move(text), nullptr}); });
}

// The read loop calls this on the connection's strand, so the callbacks run there too and hold up
// its reads, writes and keepalive until they return.
void ServerLink::handleMessage(std::string_view bytes) {
  const ServerMessage message =
      ServerMessage::read({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  std::visit(
      [&](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, ServerMessage::Ignored>) {
          // By type only: the rest of the message is the server's business.
          if (m.type) log_.debug("server message ignored: {}", *m.type);
        } else if constexpr (std::is_same_v<T, ServerMessage::Wake>) {
          if (onWakeRequest_) onWakeRequest_(m.mac, m.broadcast);
        } else if constexpr (std::is_same_v<T, ServerMessage::LoadRequest>) {
          if (onLoadRequest_) onLoadRequest_();
        } else if constexpr (std::is_same_v<T, ServerMessage::LockRequest>) {
          if (onLockRequest_) onLockRequest_();
        } else if constexpr (std::is_same_v<T, ServerMessage::RestartRequest>) {
          if (onRestartRequest_) onRestartRequest_();
        } else if constexpr (std::is_same_v<T, ServerMessage::TrustRemove>) {
          if (onTrustRemove_) onTrustRemove_(m.id, m.device);
        } else if constexpr (std::is_same_v<T, ServerMessage::TrustStatement>) {
          if (onTrustStatement_) onTrustStatement_(m.id, m.statement);
        } else if constexpr (std::is_same_v<T, ServerMessage::Revoke>) {
          log_.info("server revoked account sessions");
          if (onRevoke_) onRevoke_(m.revocation);
        } else if constexpr (std::is_same_v<T, ServerMessage::Access>) {
          const auto event = AccessEvent::decode(m.message);
          if (event && onAccess_) onAccess_(*event);
        } else if constexpr (std::is_same_v<T, ServerMessage::Offer>) {
          if (m.malformedPreview) {
            log_.error("browser offer refused: malformed preview flag");
            send({{"type", "reject"}, {"sid", m.sid}, {"code", "bad_request"}});
          } else {
            send(handleOffer(m.sid, m.sdp, m.ticket, m.preview));
          }
        }
      },
      message.body);
}

// For messages that must outlast a lost link. Unlike send() it tests openSocket_, so a text is
// also kept while a connection is still being set up.
void ServerLink::sendKept(nlohmann::ordered_json message) {
  if (sendOverride_) {
    sendOverride_(message);
    return;
  }
  std::string text;
  try {
    text = message.dump();
  } catch (const nlohmann::json::exception&) {
    return;
  }
  std::shared_ptr<Connection> sock;
  {
    std::lock_guard guard(lock_);
    sock = openSocket_;
    if (!sock) {
      // The oldest text gives way at the limit. connectOnce() sets openSocket_ and takes this
      // queue under the same lock, so a text either joins that batch or goes straight to the
      // socket.
      if (keptAccess_.size() == maxKeptAccessMessages) keptAccess_.pop_front();
      keptAccess_.push_back(std::move(text));
      return;
    }
  }
  asio::post(sock->strand, [sock, text = std::move(text)]() mutable { sock->enqueue({std::move(text), nullptr}); });
}

void ServerLink::sendAccessDecision(const std::string& rid, AccessDecision decision, bool block, bool automatic) {
  // A deny with block and automatic both true sends block false and auto true. Any other decision
  // sends false for both, whatever the arguments.
  const bool deny = decision == AccessDecision::deny;
  sendKept({{"type", "accessDecision"},
            {"rid", rid},
            {"decision", wireText(decision)},
            {"block", deny && block && !automatic},
            {"auto", deny && automatic}});
}

void ServerLink::sendAccessStarted(const std::string& rid) { sendKept({{"type", "accessStarted"}, {"rid", rid}}); }

void ServerLink::sendAccessEnded(const std::string& rid, AccessEndReason reason) {
  sendKept({{"type", "accessEnded"}, {"rid", rid}, {"reason", wireText(reason)}});
}

void ServerLink::rotateAccessCode() { sendKept({{"type", "rotateCode"}}); }
void ServerLink::block(const std::string& account) { sendKept({{"type", "block"}, {"account", account}}); }
void ServerLink::unblock(const std::string& account) { sendKept({{"type", "unblock"}, {"account", account}}); }

void ServerLink::report(const std::string& rid, const std::optional<std::string>& reason) {
  nlohmann::ordered_json m = {{"type", "report"}, {"rid", rid}};
  if (reason) m["reason"] = *reason;
  sendKept(std::move(m));
}

void ServerLink::setState(const Run& run, LinkState state, const std::string& reason) {
  if (run.cancelled) return;
  // Indexed by the numeric value of LinkState, so the order must match the enum.
  static constexpr const char* names[] = {"connecting", "connected", "disconnected", "unauthorized"};
  // connecting is neither logged nor remembered, so disconnected, connecting, disconnected gives
  // one log line, even if the reason differs.
  if (state != LinkState::connecting) {
    bool log = false;
    {
      std::lock_guard guard(lock_);
      if (loggedState_ != state) {
        loggedState_ = state;
        log = true;
      }
    }
    if (log) {
      const std::string line = fmt::format("server link {}{}{}", names[static_cast<int>(state)],
                                           reason.empty() ? "" : ": ", reason);
      if (state == LinkState::connected) {
        log_.info("{}", line);
      } else {
        log_.error("{}", line);
      }
    }
  }
  // Called for repeated states too, and with lock_ released, so the callback may call stop().
  // connectOnce() tests cancelled right after reporting connecting for that case.
  if (onState_) onState_(state);
}

asio::awaitable<void> ServerLink::linkLoop(std::weak_ptr<ServerLink> weak, std::shared_ptr<Run> run) {
  Backoff backoff(1, 30, 30);
  while (!run->cancelled) {
    double wait = 0;
    {
      // This strong pointer ends with the block, before the back-off wait, so a sleeping loop does
      // not keep the ServerLink alive.
      auto self = weak.lock();
      if (!self) co_return;
      const auto start = std::chrono::steady_clock::now();
      const Reason outcome = co_await self->connectOnce(run);
      if (run->cancelled || !outcome) co_return;
      self->setState(*run, outcome->first, outcome->second);
      if (outcome->first == LinkState::unauthorized) co_return;  // a refused token is not retried
      // Counted from before the attempt, so it includes the time spent connecting.
      const double up = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      wait = backoff.next(up, self->unit());
    }
    run->sleepTimer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(wait)));
    boost::system::error_code ec;
    // The error is not looked at: expiry and cancellation both lead back to the test of cancelled.
    co_await run->sleepTimer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

// Carries one attempt through to the end of its connection and returns only then. An empty result
// means the run was cancelled; otherwise it holds the state and reason that linkLoop() reports.
asio::awaitable<Reason> ServerLink::connectOnce(std::shared_ptr<Run> run) {
  setState(*run, LinkState::connecting, {});
  if (run->cancelled) co_return std::nullopt;
  if (!address_.secure && !(config_.developmentBuild && address_.isLoopback())) {
    co_return Reason{{LinkState::disconnected, "plain ws is for loopback development"}};
  }
  // The ticket keys first: no connection without a verifier.
  if (auto keys = co_await refreshTicketKeys(run->registration.macID, nowMicros()); !keys) {
    if (run->cancelled) co_return std::nullopt;
    co_return Reason{{LinkState::disconnected, "ticket key: " + keys.error()}};
  }
  if (run->cancelled) co_return std::nullopt;
  const Keepalive keepalive = keepalive_;
  boost::system::error_code ec;
  auto stream = address_.secure ? detail::secureLinkStream(run->strand, tls_) : detail::plainLinkStream(run->strand);
  auto conn = std::make_shared<Connection>(run->strand, std::move(stream));
  // Compares before clearing, because a newer run may already have stored its own connection.
  const auto forget = [&] {
    std::lock_guard guard(lock_);
    if (socket_ == conn) socket_.reset();
    if (openSocket_ == conn) openSocket_.reset();
  };
  {
    std::lock_guard guard(lock_);
    if (run->cancelled) co_return std::nullopt;
    // Stored before the address is resolved, so that stop(), startRun() and prepareForSleep() can
    // find a connection that is still being set up.
    socket_ = conn;
  }
  const auto fail = [&](std::string reason) -> Reason {
    conn->closeGoingAway();
    forget();
    if (run->cancelled) return std::nullopt;
    return Reason{{LinkState::disconnected, std::move(reason)}};
  };

  tcp::resolver resolver(run->strand);
  const auto endpoints =
      co_await resolver.async_resolve(address_.host, address_.port, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return fail("no answer to the upgrade");
  auto& lowest = conn->ws->tcp();
  // One deadline covers both the connect and secure(), since it is not renewed between them.
  lowest.expires_after(keepalive.openTimeout);
  co_await lowest.async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (ec || run->cancelled) co_return fail("no answer to the upgrade");
  ec = co_await conn->ws->secure(address_.host);
  if (ec) {
    const long verify = conn->ws->verifyResult();
    if (verify != X509_V_OK) log_.error("server certificate refused: {}", X509_verify_cert_error_string(verify));
    co_return fail("no answer to the upgrade");
  }
  // The WebSocket stream has its own timeouts, and Beast requires the TCP stream's timer to be off
  // while they are in use.
  lowest.expires_never();
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = keepalive.openTimeout;
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  // Open once a pong or any message arrives within openTimeout.
  conn->opened = std::make_shared<OneShot>(run->strand);
  conn->ended = std::make_shared<OneShot>(run->strand);
  // The stream holds the callback and the connection owns the stream, so a strong pointer here
  // would be a cycle that is never freed.
  std::weak_ptr<Connection> weakConn = conn;
  conn->ws->configure(timeouts, run->registration.macToken, config_.maxMessageBytes,
                      [weakConn](websocket::frame_type kind) {
                        if (kind != websocket::frame_type::pong) return;
                        if (auto c = weakConn.lock()) {
                          c->opened->resolve(true);
                          if (c->pong) c->pong->resolve(true);
                        }
                      });
  websocket::response_type response;
  std::string hostHeader = address_.hostHeader();
  std::string target = address_.basePath + "/v0/macs/connect";
  ec = co_await conn->ws->handshake(response, std::move(hostHeader), std::move(target));
  if (ec) {
    if (ec == websocket::error::upgrade_declined) {
      const int status = static_cast<int>(response.result_int());
      if (status == 401) {
        conn->closeGoingAway();
        forget();
        if (run->cancelled) co_return std::nullopt;
        co_return Reason{{LinkState::unauthorized, "token refused"}};
      }
      co_return fail(fmt::format("upgrade refused ({})", status));
    }
    co_return fail("no answer to the upgrade");
  }

  // Reading starts before the first ping because Beast processes control frames, and so calls the
  // pong callback, only during a read.
  asio::co_spawn(
      run->strand,
      [conn, weak = weak_from_this()]() -> asio::awaitable<void> {
        beast::flat_buffer buffer;
        while (true) {
          const Error rec = co_await conn->ws->read(buffer);
          if (rec) break;
          conn->opened->resolve(true);
          const std::string message = beast::buffers_to_string(buffer.data());
          buffer.consume(buffer.size());
          // After the close began, reading goes on until it fails, but the messages are no longer
          // handled.
          if (conn->closed) continue;
          if (auto self = weak.lock()) self->handleMessage(message);
        }
        // Has no effect once opened is true; before that it spares connectOnce() the rest of
        // openTimeout.
        conn->opened->resolve(false);
        if (!conn->closed) conn->closeGoingAway();
        conn->ended->resolve(true);
      },
      asio::detached);
  asio::co_spawn(
      run->strand,
      [conn]() -> asio::awaitable<void> {
        const Error pec = co_await conn->ws->ping();
        if (pec) conn->opened->resolve(false);
      },
      asio::detached);
  const bool opened = co_await conn->opened->value(keepalive.openTimeout);
  if (!opened || run->cancelled) co_return fail("no answer to the upgrade");
  setState(*run, LinkState::connected, {});
  std::deque<std::string> kept;
  {
    std::lock_guard guard(lock_);
    // If another run has replaced socket_, the kept texts stay in the queue for its connection.
    if (socket_ == conn) {
      openSocket_ = conn;
      kept.swap(keptAccess_);
    }
  }
  // The stored state first, then the access answers kept while down.
  std::deque<Connection::Out> early;
  // Takes aside what send() queued while connecting, to go last. Nothing suspends from here to
  // markReady(), so no posted text can slip in between.
  early.swap(conn->outbox);
  for (const auto& message : replayMessages()) {
    try {
      conn->enqueue({message.dump(), nullptr});
    } catch (const nlohmann::json::exception&) {
    }
  }
  for (std::string& text : kept) conn->enqueue({std::move(text), nullptr});
  for (auto& out : early) conn->enqueue(std::move(out));
  conn->markReady();

  // Keepalive: a ping every interval, each answered within timeout.
  asio::co_spawn(
      run->strand,
      [conn, keepalive]() -> asio::awaitable<void> {
        while (!conn->closed) {
          boost::system::error_code kec;
          // Counted from the previous answer, so pings are further apart than the interval by the
          // time each answer took.
          conn->keepTimer.expires_after(keepalive.interval);
          co_await conn->keepTimer.async_wait(asio::redirect_error(asio::use_awaitable, kec));
          if (conn->closed) co_return;
          // A new box for each ping, because a OneShot keeps its result for good.
          auto box = std::make_shared<OneShot>(conn->strand);
          conn->pong = box;
          asio::co_spawn(
              conn->strand,
              [conn, box]() -> asio::awaitable<void> {
                const Error pec = co_await conn->ws->ping();
                if (pec) box->resolve(false);
              },
              asio::detached);
          const bool answered = co_await box->value(keepalive.timeout);
          // closeGoingAway() resolves pong with false as well; without this test an ordinary close
          // would be reported as a keepalive failure.
          if (conn->closed) co_return;
          if (!answered) {
            conn->keepaliveFailed = true;
            conn->closeGoingAway();
            co_return;
          }
        }
      },
      asio::detached);

  (void)co_await conn->ended->value(kForever);
  conn->closeGoingAway();
  forget();
  if (run->cancelled) co_return std::nullopt;
  co_return Reason{{LinkState::disconnected, conn->keepaliveFailed ? "no answer to keepalive" : "closed"}};
}

}  // namespace halvern::halvern_host::server
