/*
 * Serves the agent's end of the control socket. start() takes a lock file, binds the socket and
 * posts the accept loop, which runs on the server's strand and gives each admitted peer a
 * FramedConnection. Frames reach receive(): a hello is answered with a welcome and a snapshot, and
 * later requests go to the handler, whose result is sent back under the request's id. The client
 * table, the boxes' contents and the counters sit behind one mutex, while the listener and its
 * back-off belong to the strand. stop() undoes the listener first, then closes the clients.
 */
#include "HostControl/ControlServer.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include <cerrno>
#include <future>
#include <map>
#include <vector>

#include "HostControl/FrameCodec.hpp"
#include "HostControl/HostControlProtocol.hpp"
#include "HostControl/HostPaths.hpp"

namespace halvern::host_control {

namespace asio = boost::asio;

ControlServer::ControlServer(asio::io_context& io, std::string path, PeerPolicy policy, PeerPolicy incumbentPolicy,
                             std::string agentVersion, std::weak_ptr<ControlHandler> handler,
                             const PeerInspector& inspector, base::Logger log, Config config)
    : io_(io),
      path_(std::move(path)),
      policy_(std::move(policy)),
      incumbentPolicy_(std::move(incumbentPolicy)),
      agentVersion_(std::move(agentVersion)),
      handler_(std::move(handler)),
      inspector_(inspector),
      log_(std::move(log)),
      config_(config),
      strand_(asio::make_strand(io)),
      listener_(strand_),
      backoff_(strand_),
      nextBackoff_(config.acceptBackoffMin) {}

std::shared_ptr<ControlServer> ControlServer::create(asio::io_context& io, std::string path, PeerPolicy policy,
                                                     PeerPolicy incumbentPolicy, std::string agentVersion,
                                                     std::weak_ptr<ControlHandler> handler,
                                                     const PeerInspector& inspector, base::Logger log, Config config) {
  // The accept path uses shared_from_this() and weak_from_this(), so the server has to be owned by
  // a shared_ptr from the start.
  return std::shared_ptr<ControlServer>(new ControlServer(io, std::move(path), std::move(policy),
                                                          std::move(incumbentPolicy), std::move(agentVersion),
                                                          std::move(handler), inspector, std::move(log), config));
}

// Closing the descriptor releases the lock if stop() has not done so already.
ControlServer::~ControlServer() {
  if (lockFD_ >= 0) ::close(lockFD_);
}

// The flock belongs to the open descriptor, so the kernel drops it when the agent exits, even
// after a crash. The lock file itself stays on disk, and its mere existence means nothing.
std::expected<void, ControlSocketError> ControlServer::takeLock() {
  const std::string lockPath = path_ + ".lock";
  // O_CLOEXEC keeps the lock from passing to a program this process executes, which would hold it
  // after the agent is gone. O_NOFOLLOW makes the open fail on a symbolic link.
  const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(ControlSocketError::system("open", errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first because close() may overwrite errno.
    const int error = errno;
    ::close(fd);
    // The lock lives as long as the agent that holds it: another agent of
    // this user (the folder is private) is serving or about to serve.
    if (error == EWOULDBLOCK) return std::unexpected(ControlSocketError::of(ControlSocketError::Kind::alreadyRunning));
    return std::unexpected(ControlSocketError::system("flock", error));
  }
  lockFD_ = fd;
  return {};
}

std::expected<void, ControlSocketError> ControlServer::start() {
  // The folder must exist before the lock file can be created in it. Failures up to takeLock()
  // return directly, since `fail` below closes a lock that is already held.
  if (auto prepared = HostPaths::preparePrivateFolder(HostPaths::folderOf(path_)); !prepared) {
    return std::unexpected(prepared.error());
  }
  auto address = socketAddress(path_);
  if (!address) return std::unexpected(address.error());
  if (auto locked = takeLock(); !locked) return std::unexpected(locked.error());
  auto fail = [&](ControlSocketError error) -> std::expected<void, ControlSocketError> {
    ::close(lockFD_);
    lockFD_ = -1;
    return std::unexpected(std::move(error));
  };

  // Is somebody answering on the socket?
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return fail(ControlSocketError::system("socket", errno));
  // A successful connect means that a process is listening. A failed one means that no listener
  // was reached, and whatever lies at the path is removed below.
  if (::connect(probe, reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) == 0) {
    // The incumbent policy decides whether the listener counts as another agent. If it does, this
    // start gives way; otherwise the path is taken over.
    const bool twin = incumbentPolicy_.admits(probe, false, inspector_, log_);
    ::close(probe);
    if (twin) return fail(ControlSocketError::of(ControlSocketError::Kind::alreadyRunning));
    log_.error("control socket held by another program: taking it over");
  } else {
    ::close(probe);
  }

  ::unlink(path_.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(ControlSocketError::system("socket", errno));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(ControlSocketError::system("bind", error));
  }
  ::chmod(path_.c_str(), 0600);
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0) {
    // Device, inode and change time together identify this socket file for teardownListener().
    // They are read after chmod(), which itself updates the change time; read earlier, they would
    // never match again.
    socketDevice_ = st.st_dev;
    socketInode_ = st.st_ino;
    socketChanged_ = st.st_ctim;
    bound_ = true;
  }
  if (::listen(fd, 8) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(ControlSocketError::system("listen", error));
  }
  listenerFD_ = fd;
  boost::system::error_code ignored;
  // From here on the descriptor belongs to `listener_`; listenerFD_ is a plain copy used for
  // accept4() and as the sign that the server is listening.
  listener_.assign(fd, ignored);
  // Posted so that the listener is first used on its strand; the captured pointer keeps the server
  // alive until then.
  asio::post(strand_, [self = shared_from_this()] { self->waitAcceptable(); });
  return {};
}

void ControlServer::waitAcceptable() {
  if (listenerFD_ < 0) return;
  listener_.async_wait(asio::posix::stream_descriptor::wait_read,
                       asio::bind_executor(strand_, [weak = weak_from_this()](const boost::system::error_code& ec) {
                         auto self = weak.lock();
                         if (!self || ec || self->listenerFD_ < 0) return;
                         self->acceptNow();
                       }));
}

// Takes connections until the queue is empty and only then waits for readability again, except on
// the back-off path, where the timer resumes the loop.
void ControlServer::acceptNow() {
  for (;;) {
    const int fd = ::accept4(listenerFD_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      // An interrupted call, or a peer that gave up while queued, says nothing about the next
      // connection, so the loop tries again at once.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors or memory: the pending connection stays queued
        // and the socket stays readable, so waiting for readability again
        // would spin. Back off instead, doubling up to the maximum.
        {
          std::lock_guard lock(mutex_);
          ++stats_.acceptBackoffs;
        }
        log_.error("control accept failed: errno {}; waiting {} ms", errno, nextBackoff_.count());
        backoff_.expires_after(nextBackoff_);
        // The current wait is already set, so doubling affects the next failure: a minimum of m
        // gives waits of m, 2m, 4m and so on up to the maximum.
        nextBackoff_ = std::min(nextBackoff_ * 2, config_.acceptBackoffMax);
        backoff_.async_wait(asio::bind_executor(strand_, [weak = weak_from_this()](const boost::system::error_code& ec) {
          auto self = weak.lock();
          if (!self || ec || self->listenerFD_ < 0) return;
          self->acceptNow();
        }));
        return;
      }
      break;  // EAGAIN: nothing left; anything else: wait for the next event
    }
    // One successful accept ends the shortage, even if the client is refused below.
    nextBackoff_ = config_.acceptBackoffMin;
    size_t current = 0;
    {
      std::lock_guard lock(mutex_);
      ++stats_.accepted;
      // Clients that have not said hello count too. Only this loop adds entries, so the number can
      // shrink but not grow before the insertion below.
      current = clients_.size();
    }
    if (current >= config_.maxClients) {
      {
        std::lock_guard lock(mutex_);
        ++stats_.refusedOverCap;
      }
      log_.error("control client refused: too many clients");
      ::close(fd);
      continue;
    }
    // Checked before a FramedConnection exists, so no frame of a refused peer is ever decoded.
    if (!policy_.admits(fd, false, inspector_, log_)) {
      {
        std::lock_guard lock(mutex_);
        ++stats_.refusedPeers;
      }
      log_.error("control peer refused");
      ::close(fd);
      continue;
    }
    // The connection needs its callbacks before the client that owns it can exist. The callbacks
    // therefore hold an empty box, which is filled once both are built.
    auto box = std::make_shared<ClientBox>();
    std::weak_ptr<ControlServer> weak = weak_from_this();
    auto connection = FramedConnection::create(
        io_, fd,
        [weak, box](base::Bytes body) {
          if (auto self = weak.lock()) self->receive(box, std::move(body));
        },
        [weak, box] {
          if (auto self = weak.lock()) {
            self->clientClosed(box);
          } else {
            // With the server gone nobody else empties the box, and the cycle of connection,
            // callbacks, box and client would keep itself alive.
            box->client.reset();
          }
        },
        config_.connection);
    auto client = std::make_shared<Client>();
    client->connection = connection;
    client->box = box;
    box->client = client;
    {
      std::lock_guard lock(mutex_);
      clients_[client.get()] = client;
    }
    // Started last, so that the first frame finds its client both in the box and in the table.
    connection->start();
  }
  waitAcceptable();
}

void ControlServer::receive(const std::shared_ptr<ClientBox>& box, base::Bytes body) {
  std::shared_ptr<Client> client;
  {
    std::lock_guard lock(mutex_);
    // The local copy keeps the client alive for the rest of the call, even if stop() or
    // clientClosed() empties the box meanwhile. An empty box means the client is already released,
    // and the frame is dropped.
    client = box->client;
  }
  if (!client) return;
  auto frame = FrameCodec::decodeClient(body);
  if (!frame) {
    client->connection->close();
    return;
  }
  if (auto* hello = std::get_if<ClientFrame::Hello>(&frame->value)) {
    const auto version = HostControlProtocol::negotiate(hello->version);
    if (!version) {
      if (auto bytes = FrameCodec::encode(AgentFrame{AgentFrame::Refused{RefuseReason::versionMismatch}})) {
        client->connection->send(std::move(*bytes));
      }
      client->connection->close();
      return;
    }
    auto handler = handler_.lock();
    if (!handler) return;
    auto welcome = FrameCodec::encode(AgentFrame{AgentFrame::Welcome{*version, agentVersion_}});
    auto snapshot =
        FrameCodec::encode(AgentFrame{AgentFrame::Snapshot{handler->currentSnapshot().spoken(static_cast<int>(*version))}});
    // Both frames are encoded before the client is marked, so a failure of either leaves it
    // unwelcomed and nothing is sent.
    if (!welcome || !snapshot) return;
    {
      std::lock_guard lock(mutex_);
      // Set under the lock because broadcast() and clientCount() read the flag, possibly on other
      // threads.
      client->welcomed = true;
      client->version = *version;
    }
    client->connection->send(std::move(*welcome));
    client->connection->send(std::move(*snapshot));
    // Called without the lock, since the handler may call broadcast() or clientCount(), which take
    // it.
    handler->clientDidConnect();
    return;
  }
  auto& request = std::get<ClientFrame::Request>(frame->value);
  bool welcomed = false;
  int64_t version = 1;
  {
    std::lock_guard lock(mutex_);
    welcomed = client->welcomed;
    version = client->version;
  }
  auto handler = handler_.lock();
  // A request before the hello, or one newer than the negotiated version, ends the connection
  // instead of getting a failure: reportBackground needs 8, so a client at version 7 is closed.
  if (!welcomed || version < request.request.minimumVersion() || !handler) {
    client->connection->close();
    return;
  }
  // Each request runs on its own, so a slow one does not hold up the next.
  asio::post(io_, [handler, connection = client->connection, id = request.id, version,
                   req = std::move(request.request)]() mutable {
    // The callback holds the connection rather than the server, and may run late and on any
    // thread. Answers can overtake each other; the id tells the client which request each belongs
    // to.
    handler->handle(std::move(req), [connection, id, version](ControlResult result) {
      auto bytes =
          FrameCodec::encode(AgentFrame{AgentFrame::Response{id, result.spoken(static_cast<int>(version))}});
      if (bytes) connection->send(std::move(*bytes));
    });
  });
}

void ControlServer::clientClosed(const std::shared_ptr<ClientBox>& box) {
  // stop() may empty the box from another thread: both hold the lock. The
  // client is released after the lock is let go.
  std::shared_ptr<Client> client;
  std::lock_guard lock(mutex_);
  client = std::move(box->client);
  // After stop() has swapped the table this erase finds nothing, which is harmless.
  if (client) clients_.erase(client.get());
}

// Copies the welcomed clients and their versions under the lock, then encodes and sends without
// it, so a slow encoding does not hold up the other users of the mutex.
void ControlServer::broadcast(const HostSnapshot& snapshot) {
  std::vector<std::pair<std::shared_ptr<Client>, int64_t>> welcomed;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [key, client] : clients_) {
      if (client->welcomed) welcomed.emplace_back(client, client->version);
    }
  }
  std::map<int64_t, std::optional<base::Bytes>> encoded;
  for (const auto& [client, version] : welcomed) {
    auto it = encoded.find(version);
    // Each version is encoded once: clients at 8, 8 and 3 cost two encodings. A failed encoding is
    // stored as nullopt, so it is not tried again and those clients are skipped.
    if (it == encoded.end()) {
      auto bytes = FrameCodec::encode(AgentFrame{AgentFrame::Snapshot{snapshot.spoken(static_cast<int>(version))}});
      it = encoded.emplace(version, bytes ? std::optional(std::move(*bytes)) : std::nullopt).first;
    }
    if (it->second) client->connection->send(*it->second);
  }
}

int ControlServer::clientCount() const {
  std::lock_guard lock(mutex_);
  int count = 0;
  for (const auto& [key, client] : clients_) count += client->welcomed ? 1 : 0;
  return count;
}

ControlServer::Stats ControlServer::stats() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

// Runs on the strand, or directly once the io_context has stopped. A second call does nothing
// more, because each step resets the field it tests.
void ControlServer::teardownListener() {
  boost::system::error_code ignored;
  backoff_.cancel();
  if (listenerFD_ >= 0) {
    listener_.close(ignored);
    listenerFD_ = -1;
  }
  // Remove the socket file only while it is still the one bound here; a
  // successor's socket at the same path stays.
  struct stat st {};
  if (bound_ && ::lstat(path_.c_str(), &st) == 0 && st.st_dev == socketDevice_ && st.st_ino == socketInode_ &&
      st.st_ctim.tv_sec == socketChanged_.tv_sec && st.st_ctim.tv_nsec == socketChanged_.tv_nsec) {
    ::unlink(path_.c_str());
  }
  bound_ = false;
  if (lockFD_ >= 0) {
    ::close(lockFD_);
    // The lock goes last: an agent starting now cannot bind at the path between the comparison and
    // the unlink above, as it needs this lock first.
    lockFD_ = -1;
  }
}

void ControlServer::stop() {
  // On a stopped io_context a queued teardown would never run and the wait below would not end.
  if (io_.stopped() || strand_.running_in_this_thread()) {
    teardownListener();
  } else {
    std::promise<void> done;
    // Capturing `this` and a local by reference works because stop() blocks until the promise is
    // set. For that, some thread has to be running the io_context.
    asio::dispatch(strand_, [this, &done] {
      teardownListener();
      done.set_value();
    });
    done.get_future().wait();
  }
  std::unordered_map<Client*, std::shared_ptr<Client>> taken;
  {
    std::lock_guard lock(mutex_);
    // Emptying the table under the lock and closing outside it leaves the mutex free for
    // clientClosed(), which the closing connections may call.
    taken.swap(clients_);
  }
  for (const auto& [key, client] : taken) {
    client->connection->close();
    // The connection's callbacks hold the box, the box the client and the
    // client the connection; emptying the box frees them even when the
    // io_context never runs the queued close.
    std::shared_ptr<Client> released;
    if (auto box = client->box.lock()) {
      std::lock_guard lock(mutex_);
      // `released` is declared before the lock, so the client is destroyed only after the mutex is
      // free.
      released = std::move(box->client);
    }
  }
}

}  // namespace halvern::host_control
