/*
 * Keeps one connection to the agent's Unix socket, opens it again after a loss until stopped, and
 * turns the agent's frames into events and request results. start() leads through
 * scheduleConnect() and connect() to attach(), which sends the hello; receive() then handles what
 * comes back. Connection attempts and timers run on the strand, while state_ is shared with
 * callers' threads under mutex_. Request callbacks run with the mutex released. stop() is final.
 */
#include "HostControl/ControlClient.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <cerrno>

#include "HostControl/FrameCodec.hpp"
#include "HostControl/HostControlProtocol.hpp"
#include "HostControl/HostPaths.hpp"

namespace halvern::host_control {

namespace asio = boost::asio;

// Queued events go out first, so those pushed before finish() still arrive; nullopt comes only
// once the queue is empty. Otherwise the handler waits for push() or finish(). There is room for
// one, so ask again only after the previous handler was called.
void ControlClient::Events::asyncNext(asio::io_context& io, std::function<void(std::optional<Event>)> handler) {
  std::optional<Event> ready;
  bool end = false;
  {
    std::lock_guard lock(mutex_);
    if (!queue_.empty()) {
      ready = std::move(queue_.front());
      queue_.pop_front();
    } else if (finished_) {
      end = true;
    } else {
      waiter_ = std::move(handler);
      return;
    }
  }
  // Posted, so the handler never runs inside this call and may ask for the next event itself.
  asio::post(io, [handler = std::move(handler), ready = std::move(ready), end]() mutable {
    handler(end ? std::nullopt : std::move(ready));
  });
}

// A waiting handler takes the event directly; nothing is queued then, since a handler waits only
// on an empty queue. Otherwise the event is queued and the oldest make room: with a capacity of 3,
// a fourth event drops the first.
void ControlClient::Events::push(asio::io_context& io, Event event) {
  std::function<void(std::optional<Event>)> waiter;
  {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    if (waiter_) {
      waiter = std::move(waiter_);
      waiter_ = nullptr;
    } else {
      queue_.push_back(std::move(event));
      while (queue_.size() > capacity_) queue_.pop_front();
      return;
    }
  }
  asio::post(io, [waiter = std::move(waiter), event = std::move(event)]() mutable { waiter(std::move(event)); });
}

void ControlClient::Events::finish(asio::io_context& io) {
  std::function<void(std::optional<Event>)> waiter;
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
    if (queue_.empty()) waiter = std::move(waiter_);
    waiter_ = nullptr;
  }
  if (waiter) asio::post(io, [waiter = std::move(waiter)] { waiter(std::nullopt); });
}

ControlClient::ControlClient(asio::io_context& io, std::string path, PeerPolicy policy, std::string clientName,
                             const PeerInspector& inspector, base::Logger log, Config config)
    : io_(io),
      path_(std::move(path)),
      policy_(std::move(policy)),
      clientName_(std::move(clientName)),
      inspector_(inspector),
      log_(std::move(log)),
      config_(config),
      strand_(asio::make_strand(io)),
      events_(config.eventCapacity) {}

// The client must be owned by a shared_ptr, because start(), refresh() and connectionClosed() call
// shared_from_this(), which throws without an owner.
std::shared_ptr<ControlClient> ControlClient::create(asio::io_context& io, std::string path, PeerPolicy policy,
                                                     std::string clientName, const PeerInspector& inspector,
                                                     base::Logger log, Config config) {
  return std::shared_ptr<ControlClient>(new ControlClient(io, std::move(path), std::move(policy),
                                                          std::move(clientName), inspector, std::move(log), config));
}

// Counts up to 3 wait 1 second, 4 waits 2, 5 waits 3, and 6 or more wait 4.
std::chrono::seconds ControlClient::retryDelay(int absentTries) {
  if (absentTries < 4) return std::chrono::seconds(1);
  return std::chrono::seconds(std::min(absentTries - 2, 4));
}

int64_t ControlClient::agentProtocolVersion() const {
  std::lock_guard lock(mutex_);
  return state_.version;
}

std::optional<pid_t> ControlClient::agentPID() const {
  std::lock_guard lock(mutex_);
  return state_.agentPID;
}

void ControlClient::start() {
  {
    std::lock_guard lock(mutex_);
    if (state_.running || state_.stopped) return;
    state_.running = true;
  }
  asio::post(strand_, [self = shared_from_this()] { self->scheduleConnect(std::chrono::milliseconds(0)); });
}

void ControlClient::scheduleConnect(std::chrono::milliseconds delay) {
  // The new number makes older timers stale, and connect() drops them. A refresh() during a
  // 4-second wait thus leaves one line of retries, not two.
  const uint64_t chain = ++chain_;
  if (delay.count() <= 0) {
    connect(chain);
    return;
  }
  auto timer = std::make_shared<asio::steady_timer>(strand_, delay);
  timer->async_wait(asio::bind_executor(
      strand_, [weak = weak_from_this(), timer, chain](const boost::system::error_code& ec) {
        if (auto self = weak.lock(); self && !ec) self->connect(chain);
      }));
}

// Keeps the chain number, so a scheduleConnect() in the meantime overrides this wait. The handler
// holds the timer, whose destruction would cancel the wait, but holds the client only weakly.
void ControlClient::retry(uint64_t chain) {
  auto timer = std::make_shared<asio::steady_timer>(strand_, retryDelay(absentTries_));
  timer->async_wait(asio::bind_executor(
      strand_, [weak = weak_from_this(), timer, chain](const boost::system::error_code& ec) {
        if (auto self = weak.lock(); self && !ec) self->connect(chain);
      }));
}

void ControlClient::connect(uint64_t chain) {
  if (chain != chain_) return;
  {
    std::lock_guard lock(mutex_);
    if (!state_.running || state_.connection) return;
  }
  ++attempts_;
  auto address = socketAddress(path_);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  // A full backlog answers EAGAIN at once instead of blocking this strand.
  if (fd < 0 || !address ||
      ::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) != 0) {
    if (fd >= 0) ::close(fd);
    // Counted before the delay is chosen: the first three failures wait 1 second each, the fourth
    // 2.
    ++absentTries_;
    retry(chain);
    return;
  }
  // The peer is checked before the hello is sent, so a refused one learns nothing from this
  // client.
  if (policy_.admits(fd, false, inspector_, log_)) {
    absentTries_ = 0;
    attach(fd);
    return;
  }
  // The pid has to be read while the socket is still open.
  const RefusedAgent refused = classify(inspector_.peerPid(fd));
  ::close(fd);
  deliver(UntrustedAgent{refused});
  // Something does listen at the path, so the count of absent tries starts over and the next try
  // comes after 1 second.
  absentTries_ = 0;
  retry(chain);
}

RefusedAgent ControlClient::classify(std::optional<pid_t> pid) const {
  if (!pid || *pid < 1) return RefusedAgent::other;
  return classifyRefusedAgent(inspector_.runningPath(*pid), policy_.peerPath);
}

void ControlClient::attach(int fd) {
  // The close callback is made before the connection exists, so it shares a holder that is filled
  // once create() returns.
  auto holder = std::make_shared<std::weak_ptr<FramedConnection>>();
  std::weak_ptr<ControlClient> weak = weak_from_this();
  const std::optional<pid_t> pid = inspector_.peerPid(fd);
  auto connection = FramedConnection::create(
      io_, fd,
      [weak](base::Bytes body) {
        if (auto self = weak.lock()) self->receive(std::move(body));
      },
      [weak, holder] {
        if (auto self = weak.lock()) self->connectionClosed(*holder);
      },
      config_.connection);
  *holder = connection;
  {
    // Stored before start(), so that a close or a frame arriving at once finds this connection as
    // the current one.
    std::lock_guard lock(mutex_);
    state_.connection = connection;
    state_.agentPID = pid;
  }
  connection->start();
  if (auto hello = FrameCodec::encode(ClientFrame{ClientFrame::Hello{HostControlProtocol::version, clientName_}})) {
    connection->send(std::move(*hello));
  }
  auto timer = std::make_shared<asio::steady_timer>(strand_, config_.handshakeTimeout);
  timer->async_wait(asio::bind_executor(strand_, [weak, timer, c = std::weak_ptr(connection)](
                                                     const boost::system::error_code& ec) {
    if (auto self = weak.lock(); self && !ec) self->handshakeExpired(c);
  }));
}

void ControlClient::handshakeExpired(const std::weak_ptr<FramedConnection>& weakConnection) {
  auto connection = weakConnection.lock();
  if (!connection) return;
  {
    std::lock_guard lock(mutex_);
    // The timer is not cancelled by a finished handshake, so it also fires for connections that
    // are complete or long replaced; those are left alone.
    if (connection != state_.connection || (state_.welcomed && state_.gotSnapshot)) return;
  }
  log_.error("agent did not finish the handshake in time; connecting again");
  connection->close();
}

void ControlClient::receive(base::Bytes body) {
  auto frame = FrameCodec::decodeAgent(body);
  if (!frame) {
    // The decoder's own text quotes input; only our word for it is logged.
    log_.error("unreadable frame from the agent ({} bytes): {}", body.size(), "malformed");
    return;
  }
  if (auto* welcome = std::get_if<AgentFrame::Welcome>(&frame->value)) {
    {
      // The version and the flag change under one lock, because send() judges a request by both.
      std::lock_guard lock(mutex_);
      state_.welcomed = true;
      state_.version = welcome->version;
    }
    deliver(Connected{welcome->agentVersion});
  } else if (auto* refused = std::get_if<AgentFrame::Refused>(&frame->value)) {
    if (refused->reason == RefuseReason::unauthorizedPeer) {
      std::optional<pid_t> pid;
      {
        std::lock_guard lock(mutex_);
        pid = state_.agentPID;
      }
      deliver(UntrustedAgent{classify(pid)});
    } else {
      deliver(VersionMismatch{});
    }
  } else if (auto* snapshot = std::get_if<AgentFrame::Snapshot>(&frame->value)) {
    {
      std::lock_guard lock(mutex_);
      state_.gotSnapshot = true;
    }
    deliver(Snapshot{std::move(snapshot->snapshot)});
  } else {
    // std::get throws on any other kind, so a new frame type needs its own branch above.
    auto& response = std::get<AgentFrame::Response>(frame->value);
    std::optional<Pending> waiting;
    {
      std::lock_guard lock(mutex_);
      // Whoever takes the entry out under the lock calls `done`: the response, the timeout, a
      // close or stop(). The others then find nothing, and a late response is ignored.
      if (auto it = state_.pending.find(response.id); it != state_.pending.end()) {
        waiting = std::move(it->second);
        state_.pending.erase(it);
      }
    }
    if (waiting) {
      // A timer must not be used from two threads at once, so it is cancelled on the strand that
      // arms it.
      asio::post(strand_, [timer = waiting->timeout] { timer->cancel(); });
      waiting->done(response.result);
    }
  }
}

// Expects a map already taken out of state_, so that `done` runs without the mutex and may call
// send() again.
void ControlClient::failAll(std::map<uint32_t, Pending>& pending,
                            asio::strand<asio::io_context::executor_type>& strand) {
  for (auto& [id, waiting] : pending) {
    asio::post(strand, [timer = waiting.timeout] { timer->cancel(); });
    waiting.done(ControlResult::failed(ControlFailure::internalError));
  }
  pending.clear();
}

void ControlClient::connectionClosed(const std::weak_ptr<FramedConnection>& closed) {
  bool wasWelcomed = false;
  std::map<uint32_t, Pending> taken;
  {
    std::lock_guard lock(mutex_);
    auto current = closed.lock();
    // A late close of an earlier connection must not wipe the current one. After stop() there is
    // no current one, so nothing is reported or retried.
    if (!current || current != state_.connection) return;
    wasWelcomed = state_.welcomed;
    taken.swap(state_.pending);
    state_.connection.reset();
    state_.welcomed = false;
    state_.version = 1;
    state_.agentPID.reset();
    state_.gotSnapshot = false;
  }
  failAll(taken, strand_);
  // Pairs with Connected: a connection lost before its welcome raises no event here.
  if (wasWelcomed) deliver(Disconnected{});
  asio::post(strand_, [self = shared_from_this()] { self->scheduleConnect(std::chrono::seconds(1)); });
}

// Without a welcomed connection, or with an agent older than the request needs, `done` gets the
// failure on the caller's thread before send() returns.
void ControlClient::send(ControlRequest request, std::function<void(ControlResult)> done) {
  std::shared_ptr<FramedConnection> connection;
  uint32_t id = 0;
  auto timer = std::make_shared<asio::steady_timer>(strand_);
  {
    std::lock_guard lock(mutex_);
    if (state_.welcomed && state_.version >= request.minimumVersion() && state_.connection) {
      connection = state_.connection;
      id = state_.nextID++;  // wraps from 4,294,967,295 to 0
      // Registered before the bytes go out, so that a quick response finds its entry.
      state_.pending.emplace(id, Pending{std::move(done), timer});
    }
  }
  if (!connection) {
    done(ControlResult::failed(ControlFailure::internalError));
    return;
  }
  auto bytes = FrameCodec::encode(ClientFrame{ClientFrame::Request{id, std::move(request)}});
  if (!bytes) {
    // The request is already registered and has to be withdrawn. If stop() or a close took it
    // first, `done` has had its answer.
    std::optional<Pending> waiting;
    {
      std::lock_guard lock(mutex_);
      if (auto it = state_.pending.find(id); it != state_.pending.end()) {
        waiting = std::move(it->second);
        state_.pending.erase(it);
      }
    }
    if (waiting) waiting->done(ControlResult::failed(ControlFailure::internalError));
    return;
  }
  std::weak_ptr<ControlClient> weak = weak_from_this();
  // Posted before the bytes are sent, so the cancel that a response posts to the same strand runs
  // after the arming. If the request failed earlier, the timer later finds no entry.
  asio::post(strand_, [weak, timer, id, timeout = config_.sendTimeout] {
    timer->expires_after(timeout);
    timer->async_wait([weak, id](const boost::system::error_code& ec) {
      auto self = weak.lock();
      if (!self || ec) return;
      std::optional<Pending> waiting;
      {
        std::lock_guard lock(self->mutex_);
        if (auto it = self->state_.pending.find(id); it != self->state_.pending.end()) {
          waiting = std::move(it->second);
          self->state_.pending.erase(it);
        }
      }
      if (waiting) waiting->done(ControlResult::failed(ControlFailure::internalError));
    });
  });
  connection->send(std::move(*bytes));
}

// Leaves a complete connection alone. One stuck in its handshake is closed, and connectionClosed()
// arranges the next try; with none, a try starts at once instead of after the current wait.
void ControlClient::refresh() {
  asio::post(strand_, [self = shared_from_this()] {
    std::shared_ptr<FramedConnection> connection;
    bool complete = false;
    {
      std::lock_guard lock(self->mutex_);
      connection = self->state_.connection;
      complete = self->state_.welcomed && self->state_.gotSnapshot;
    }
    if (connection && complete) return;
    if (connection) {
      self->log_.notice("agent line refreshed: no handshake yet");
      connection->close();
      return;
    }
    self->absentTries_ = 0;
    self->scheduleConnect(std::chrono::milliseconds(0));
  });
}

void ControlClient::stop() {
  std::map<uint32_t, Pending> taken;
  std::shared_ptr<FramedConnection> connection;
  {
    std::lock_guard lock(mutex_);
    state_.running = false;
    state_.stopped = true;
    taken.swap(state_.pending);
    connection = std::move(state_.connection);
    state_.welcomed = false;
    state_.version = 1;
    state_.agentPID.reset();
    state_.gotSnapshot = false;
  }
  // Closed with the mutex released, because the close callback takes it too.
  if (connection) connection->close();
  failAll(taken, strand_);
  // Events still queued can be read after this; then asyncNext() gives nullopt.
  events_.finish(io_);
}

}  // namespace halvern::host_control
