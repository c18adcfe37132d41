#pragma once

// The agent's one object for what it says to the account server. This part
// holds the HTTP JSON calls: sign-in, Mac registration, token renewal,
// sign-out and the ticket-key list. Each call is a coroutine on the caller's
// executor; calls take no lock and may run at the same time. Calls never log.
//
// TLS is always verified (chain, validity, host name, SNI); plain http is
// refused unless `Config::developmentBuild` is set and the host is loopback.
//
// The WebSocket link ("/v0/macs/connect", wss only) runs as a coroutine on a
// strand of the executor given to create(): one attempt at a time, a ping
// to prove it open, pings every `keepalive.interval`, and the reconnect
// back-off between attempts. Callbacks run outside the link's lock and may
// call back into the link.

#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>

#include <nlohmann/json.hpp>

#include <chrono>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>

#include "HalvernHost/server/AccessDecision.hpp"
#include "HalvernHost/server/NetworkSettings.hpp"
#include "HalvernHost/server/Revocation.hpp"
#include "HalvernHost/server/ServerLinkError.hpp"
#include "HalvernHost/server/TicketKeyList.hpp"
#include "HalvernHost/server/detail/HttpsExchange.hpp"
#include "base/Logger.hpp"

namespace halvern::halvern_host::server {

template <typename T>
using LinkResult = std::expected<T, ServerLinkError>;
template <typename T>
using LinkTask = boost::asio::awaitable<LinkResult<T>>;

struct AccountLogin {
  std::string token;
  std::string accountID;
  bool operator==(const AccountLogin&) const = default;
};

class ServerLink : public std::enable_shared_from_this<ServerLink> {
 public:
  struct Keepalive {
    std::chrono::milliseconds interval{15000};
    std::chrono::milliseconds timeout{10000};
    std::chrono::milliseconds openTimeout{15000};
    bool operator==(const Keepalive&) const = default;
  };

  enum class LinkState { connecting, connected, disconnected, unauthorized };

  struct Registration {
    std::string macID;
    std::string macToken;
    bool operator==(const Registration&) const = default;
    // {"macID":…,"macToken":…}; both keys required and strings when read.
    [[nodiscard]] std::string toJson() const;
    [[nodiscard]] static std::optional<Registration> fromJson(std::string_view text);
  };

  struct RegistrationBody {
    std::string name, model, hostID;
    std::optional<std::string> macKey, dtlsFingerprint, hardwareID;
    bool operator==(const RegistrationBody&) const = default;
  };

  struct RenewalBody {
    std::string nonce, signature;
    std::optional<std::string> hardwareID;
    bool operator==(const RenewalBody&) const = default;
  };

  struct Config {
    // PEM file of the authorities that may sign the server's certificate;
    // empty: the system store.
    std::string trustedAuthorities;
    // Lets "http://" reach a loopback host; never set in a release build.
    bool developmentBuild = false;
    // One limit for the whole exchange (connect, TLS, request, reply).
    std::chrono::milliseconds requestTimeout{15000};
    size_t maxReplyBytes = 1 << 20;
    // Largest inbound WebSocket message; longer ones end the connection.
    size_t maxMessageBytes = 1 << 20;
    // Uniform numbers from 0 to 1 for the back-off; none: a seeded generator.
    std::function<double()> unit;
    std::shared_ptr<base::LogSink> logSink;
  };

  static constexpr int ticketVersion = 4;
  static constexpr std::chrono::seconds keyRefetchInterval{60};

  // Fails when the base address is not an http(s) address with a host, or the
  // trusted authorities cannot be loaded.
  [[nodiscard]] static std::expected<std::shared_ptr<ServerLink>, ServerLinkError> create(
      boost::asio::any_io_executor executor, std::string baseURL, bool browserAccess, Config config);
  ~ServerLink();

  [[nodiscard]] const std::string& baseURL() const { return baseURL_; }
  [[nodiscard]] Keepalive keepalive() const { return keepalive_; }
  void setKeepalive(Keepalive k) { keepalive_ = k; }
  [[nodiscard]] bool browserAccess() const { return browserAccess_; }

  // The one request routine: `body` is compact JSON text (or none), the reply
  // body is returned for the caller to decode when the status is 2xx.
  [[nodiscard]] LinkTask<std::string> request(std::string method, std::string path, std::optional<std::string> body,
                                              std::optional<std::string> token) const;

  // Account and Mac calls.
  [[nodiscard]] LinkTask<std::string> login(std::string email, std::string password,
                                            std::optional<std::string> deviceName) const;
  [[nodiscard]] LinkTask<AccountLogin> signIn(std::string email, std::string password,
                                              std::optional<std::string> deviceName) const;
  [[nodiscard]] LinkTask<std::string> accountID(std::string accountToken) const;
  [[nodiscard]] LinkTask<Registration> registerMac(std::string accountToken, RegistrationBody body) const;
  // Never fails: the status and any transport failure are ignored.
  [[nodiscard]] boost::asio::awaitable<void> logout(std::string accountToken) const;
  [[nodiscard]] LinkTask<std::string> challenge(std::string macID) const;
  [[nodiscard]] LinkTask<std::string> renew(std::string macID, RenewalBody body) const;
  // Parse failures of the list come back as decoding errors naming the failure.
  [[nodiscard]] LinkTask<TicketKeyList> ticketKeys() const;
  // "/v0/net", and "/v0/rtc/ice" once when that answers 404.
  [[nodiscard]] LinkTask<NetworkSettings> networkSettings(std::string macToken) const;

  // The WebSocket link. run() starts (or restarts) it; stop() ends it and
  // forgets the registration; reconnectNow() restarts with the stored one.
  void run(Registration registration);
  void stop();
  void reconnectNow();
  // Says {"type":"sleep"} and closes (after the send, or 1 s at the latest);
  // the registration stays for reconnectNow().
  void prepareForSleep();
  // One outbound message; dropped while no connection is open (what must
  // survive is replayed at the next connect, never queued).
  void send(const nlohmann::ordered_json& message);

  // Access reports and answers. Unlike other reports these are kept while no
  // connection is open (the newest `maxKeptAccessMessages`) and sent right
  // after the next connect, so a guest's answer is not lost to a reconnect.
  static constexpr size_t maxKeptAccessMessages = 64;
  void sendAccessDecision(const std::string& rid, AccessDecision decision, bool block, bool automatic);
  void sendAccessStarted(const std::string& rid);
  void sendAccessEnded(const std::string& rid, AccessEndReason reason);
  void rotateAccessCode();
  void block(const std::string& account);
  void unblock(const std::string& account);
  void report(const std::string& rid, const std::optional<std::string>& reason);

  // Set before run(); read without the lock.
  void setOnState(std::function<void(LinkState)> f) { onState_ = std::move(f); }
  void setSendOverride(std::function<void(const nlohmann::ordered_json&)> f) { sendOverride_ = std::move(f); }
  // Server requests, each called on the link's strand in message order.
  void setOnWakeRequest(std::function<void(const std::string& mac, const std::string& broadcast)> f) {
    onWakeRequest_ = std::move(f);
  }
  void setOnLoadRequest(std::function<void()> f) { onLoadRequest_ = std::move(f); }
  void setOnLockRequest(std::function<void()> f) { onLockRequest_ = std::move(f); }
  void setOnRestartRequest(std::function<void()> f) { onRestartRequest_ = std::move(f); }
  void setOnTrustRemove(std::function<void(const std::string& id, const std::string& device)> f) {
    onTrustRemove_ = std::move(f);
  }
  void setOnTrustStatement(std::function<void(const std::string& id, const std::string& statement)> f) {
    onTrustStatement_ = std::move(f);
  }
  void setOnRevoke(std::function<void(const Revocation&)> f) { onRevoke_ = std::move(f); }

  // The inbound dispatcher: reads one message and calls its callback.
  void handleMessage(std::string_view bytes);

  // The Mac id as one path segment: letters, digits, "-" and "_" kept, every
  // other byte as %XX.
  [[nodiscard]] static std::string escapedMacID(std::string_view macID);

 private:
  struct Run;
  struct Connection;
  ServerLink(boost::asio::any_io_executor executor, std::string baseURL, detail::ServerAddress address,
             boost::asio::ssl::context tls, bool browserAccess, Config config);
  void startRun(Registration registration);
  static boost::asio::awaitable<void> linkLoop(std::weak_ptr<ServerLink> weak, std::shared_ptr<Run> run);
  // None when the attempt was cancelled: it then reports nothing.
  boost::asio::awaitable<std::optional<std::pair<LinkState, std::string>>> connectOnce(std::shared_ptr<Run> run);
  void setState(const Run& run, LinkState state, const std::string& reason);
  void sendKept(nlohmann::ordered_json message);
  double unit();
  [[nodiscard]] LinkTask<detail::HttpReply> send(std::string method, std::string path, std::optional<std::string> body,
                                                 std::optional<std::string> token) const;

  const std::string baseURL_;
  const detail::ServerAddress address_;
  // Set up once and only read by exchanges afterwards.
  mutable boost::asio::ssl::context tls_;
  const Config config_;
  Keepalive keepalive_;
  bool browserAccess_;
  const boost::asio::any_io_executor executor_;
  const base::Logger log_;
  std::function<void(LinkState)> onState_;
  std::function<void(const nlohmann::ordered_json&)> sendOverride_;
  std::function<void(const std::string&, const std::string&)> onWakeRequest_, onTrustRemove_, onTrustStatement_;
  std::function<void()> onLoadRequest_, onLockRequest_, onRestartRequest_;
  std::function<void(const Revocation&)> onRevoke_;

  std::mutex lock_;  // guards the fields below
  std::optional<Registration> registration_;
  std::shared_ptr<Run> runner_;
  std::shared_ptr<Connection> socket_;
  std::optional<LinkState> loggedState_;
  std::shared_ptr<Connection> openSocket_;  // socket_ once it has opened
  std::deque<std::string> keptAccess_;      // access messages made while no socket was open
  std::mt19937_64 random_;
};

}  // namespace halvern::halvern_host::server
