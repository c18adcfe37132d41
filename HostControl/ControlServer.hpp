#pragma once

#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "HostControl/ControlHandler.hpp"
#include "HostControl/ControlSocketError.hpp"
#include "HostControl/FramedConnection.hpp"
#include "HostControl/PeerPolicy.hpp"
#include "base/Logger.hpp"

namespace halvern::host_control {

// The agent's end of the control socket: owns the socket file, makes sure no
// other copy of the agent serves it, admits clients that pass the policy,
// welcomes them with the current snapshot, runs each request through the
// handler and pushes snapshots to every welcomed client.
//
// Runs on the injected io_context: accepting on the server's strand, each
// client on its connection's strand, requests as separate handlers. The
// client table sits behind one mutex, never held while encoding, writing or
// calling the handler. broadcast() and clientCount() may be called from any
// thread.
class ControlServer : public std::enable_shared_from_this<ControlServer> {
 public:
  struct Config {
    size_t maxClients = 32;  // accepted connections beyond it are closed at once
    std::chrono::milliseconds acceptBackoffMin{50};   // after EMFILE and kin
    std::chrono::milliseconds acceptBackoffMax{2'000};
    FramedConnection::Config connection;
  };

  // `inspector` must outlive the server.
  [[nodiscard]] static std::shared_ptr<ControlServer> create(boost::asio::io_context& io, std::string path,
                                                             PeerPolicy policy, PeerPolicy incumbentPolicy,
                                                             std::string agentVersion,
                                                             std::weak_ptr<ControlHandler> handler,
                                                             const PeerInspector& inspector, base::Logger log,
                                                             Config config);
  ~ControlServer();

  // Prepares the folder, takes the lock beside the socket, checks for an
  // incumbent and listens. `alreadyRunning` when another agent of this user
  // holds the lock or answers and passes the incumbent policy. Call once,
  // from any thread that is not running the io_context's handlers.
  [[nodiscard]] std::expected<void, ControlSocketError> start();
  // Closes the listener, removes the socket file if it is still the one this
  // server bound (same device and inode), releases the lock and closes every
  // client. Call from outside the io_context's handlers; it waits for the
  // server's strand.
  void stop();

  void broadcast(const HostSnapshot& snapshot);
  [[nodiscard]] int clientCount() const;

  struct Stats {
    size_t accepted = 0;
    size_t refusedPeers = 0;
    size_t refusedOverCap = 0;
    size_t acceptBackoffs = 0;
  };
  [[nodiscard]] Stats stats() const;

 private:
  struct ClientBox;
  struct Client {
    std::shared_ptr<FramedConnection> connection;
    std::weak_ptr<ClientBox> box;  // emptied by stop() to cut the cycle through the callbacks
    bool welcomed = false;  // under mutex_
    int64_t version = 1;    // under mutex_
  };
  struct ClientBox {
    std::shared_ptr<Client> client;
  };

  ControlServer(boost::asio::io_context& io, std::string path, PeerPolicy policy, PeerPolicy incumbentPolicy,
                std::string agentVersion, std::weak_ptr<ControlHandler> handler, const PeerInspector& inspector,
                base::Logger log, Config config);

  [[nodiscard]] std::expected<void, ControlSocketError> takeLock();
  void waitAcceptable();
  void acceptNow();
  void receive(const std::shared_ptr<ClientBox>& box, base::Bytes body);
  void clientClosed(const std::shared_ptr<ClientBox>& box);
  void teardownListener();

  boost::asio::io_context& io_;
  std::string path_;
  PeerPolicy policy_;
  PeerPolicy incumbentPolicy_;
  std::string agentVersion_;
  std::weak_ptr<ControlHandler> handler_;
  const PeerInspector& inspector_;
  base::Logger log_;
  Config config_;
  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
  boost::asio::posix::stream_descriptor listener_;
  boost::asio::steady_timer backoff_;
  std::chrono::milliseconds nextBackoff_;
  int listenerFD_ = -1;
  int lockFD_ = -1;
  dev_t socketDevice_ = 0;
  ino_t socketInode_ = 0;
  timespec socketChanged_{};  // tmpfs reuses inode numbers; the change time tells files apart
  bool bound_ = false;

  mutable std::mutex mutex_;
  std::unordered_map<Client*, std::shared_ptr<Client>> clients_;
  Stats stats_;  // under mutex_
};

}  // namespace halvern::host_control
