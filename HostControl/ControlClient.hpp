#pragma once

#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "HostControl/ControlRequest.hpp"
#include "HostControl/ControlResult.hpp"
#include "HostControl/FramedConnection.hpp"
#include "HostControl/HostSnapshot.hpp"
#include "HostControl/PeerPolicy.hpp"
#include "HostControl/RefusedAgent.hpp"
#include "base/Logger.hpp"

namespace halvern::host_control {

// The menu-bar application's end of the control socket: finds the agent,
// checks it with the policy, says hello, and delivers the welcome, every
// snapshot and every change of the link as events. Reconnects on its own
// with a short back-off until stopped.
//
// Runs on the injected io_context: attempts and timers on the client's
// strand, frames on the connection's strand. The shared state sits behind
// one mutex, never held while encoding, sending, delivering an event or
// calling back a caller.
class ControlClient : public std::enable_shared_from_this<ControlClient> {
 public:
  struct Connected {
    std::string agentVersion;
    bool operator==(const Connected&) const = default;
  };
  struct Snapshot {
    HostSnapshot snapshot;
    bool operator==(const Snapshot&) const = default;
  };
  struct UntrustedAgent {
    RefusedAgent agent;
    bool operator==(const UntrustedAgent&) const = default;
  };
  struct Disconnected {
    bool operator==(const Disconnected&) const = default;
  };
  struct VersionMismatch {
    bool operator==(const VersionMismatch&) const = default;
  };
  using Event = std::variant<Connected, Snapshot, UntrustedAgent, Disconnected, VersionMismatch>;

  // The client's output, for one consumer. Keeps the newest `capacity`
  // undelivered events; older ones are dropped. Thread-safe.
  class Events {
   public:
    explicit Events(size_t capacity) : capacity_(capacity) {}
    // Calls `handler` once, on the io_context, with the next event, or with
    // none once the stream is finished and empty. One waiter at a time. The
    // handler MAY call asyncNext again.
    void asyncNext(boost::asio::io_context& io, std::function<void(std::optional<Event>)> handler);
    void push(boost::asio::io_context& io, Event event);
    void finish(boost::asio::io_context& io);

   private:
    std::mutex mutex_;
    size_t capacity_;
    std::deque<Event> queue_;
    bool finished_ = false;
    std::function<void(std::optional<Event>)> waiter_;
  };

  struct Config {
    std::chrono::milliseconds handshakeTimeout{3'000};
    // A request whose answer takes longer fails with `internalError`, so a
    // stuck agent cannot hold a caller forever.
    std::chrono::milliseconds sendTimeout{30'000};
    size_t eventCapacity = 64;
    FramedConnection::Config connection;
  };

  // `inspector` must outlive the client.
  [[nodiscard]] static std::shared_ptr<ControlClient> create(boost::asio::io_context& io, std::string path,
                                                             PeerPolicy policy, std::string clientName,
                                                             const PeerInspector& inspector, base::Logger log,
                                                             Config config);

  void start();
  // Drops the connection, fails every waiting request with `internalError`
  // and finishes the events. A stopped client is not started again.
  void stop();
  // Sends one request; `done` is called once with the agent's result, or
  // with `failed(internalError)` when it cannot be sent, the link closes, the
  // client stops or the answer takes longer than `sendTimeout`. `done` runs
  // on the io_context or, for an immediate failure, inside this call; it MAY
  // call send again.
  void send(ControlRequest request, std::function<void(ControlResult)> done);
  // Rebuilds the link where needed; returns at once.
  void refresh();

  [[nodiscard]] Events& events() { return events_; }
  [[nodiscard]] int64_t agentProtocolVersion() const;
  [[nodiscard]] std::optional<pid_t> agentPID() const;
  // Connection attempts made so far, successful or not.
  [[nodiscard]] uint64_t attempts() const { return attempts_.load(); }

  // The wait before the next attempt after `absentTries` attempts found no
  // agent: 1 s up to the third, then 2, 3 and 4 s, then 4 s each.
  [[nodiscard]] static std::chrono::seconds retryDelay(int absentTries);

 private:
  struct Pending {
    std::function<void(ControlResult)> done;
    std::shared_ptr<boost::asio::steady_timer> timeout;
  };
  struct State {
    std::shared_ptr<FramedConnection> connection;
    uint32_t nextID = 1;
    std::map<uint32_t, Pending> pending;
    bool running = false;
    bool stopped = false;
    bool welcomed = false;
    int64_t version = 1;
    std::optional<pid_t> agentPID;
    bool gotSnapshot = false;
  };

  ControlClient(boost::asio::io_context& io, std::string path, PeerPolicy policy, std::string clientName,
                const PeerInspector& inspector, base::Logger log, Config config);

  void scheduleConnect(std::chrono::milliseconds delay);
  void connect(uint64_t chain);
  void retry(uint64_t chain);
  void attach(int fd);
  void receive(base::Bytes body);
  void connectionClosed(const std::weak_ptr<FramedConnection>& closed);
  void handshakeExpired(const std::weak_ptr<FramedConnection>& connection);
  [[nodiscard]] RefusedAgent classify(std::optional<pid_t> pid) const;
  void deliver(Event event) { events_.push(io_, std::move(event)); }
  static void failAll(std::map<uint32_t, Pending>& pending, boost::asio::strand<boost::asio::io_context::executor_type>& strand);

  boost::asio::io_context& io_;
  std::string path_;
  PeerPolicy policy_;
  std::string clientName_;
  const PeerInspector& inspector_;
  base::Logger log_;
  Config config_;
  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
  Events events_;
  int absentTries_ = 0;  // on strand_
  uint64_t chain_ = 0;   // on strand_
  std::atomic<uint64_t> attempts_{0};

  mutable std::mutex mutex_;
  State state_;
};

}  // namespace halvern::host_control
