#pragma once

// The agent's one object for what it says to the account server. This part
// holds the HTTP JSON calls: sign-in, Mac registration, token renewal,
// sign-out and the ticket-key list. Each call is a coroutine on the caller's
// executor; calls take no lock and may run at the same time. Calls never log.
//
// TLS is always verified (chain, validity, host name, SNI); plain http is
// refused unless `Config::developmentBuild` is set and the host is loopback.
//
// The WebSocket link ("/v0/macs/connect"; plain ws under the same rule as
// plain http) runs as a coroutine on a strand of the executor given to
// create(): one attempt at a time, each starting with the ticket-key step
// (no connection without a verifier), a ping to prove it open, the replay of
// the stored state, pings every `keepalive.interval`, and the reconnect
// back-off between attempts.
// Inbound messages are handled one at a time on that strand. Callbacks run
// outside the link's lock, on the thread that handled the event, and may
// call back into the link.

#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>

#include <nlohmann/json.hpp>

#include <chrono>
#include <deque>
#include <map>
#include <set>
#include <vector>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>

#include "HalvernHost/server/AccessDecision.hpp"
#include "HalvernHost/server/AccessEvent.hpp"
#include "HalvernHost/server/BrowserOfferHost.hpp"
#include "HalvernHost/server/CertifiedTicketKeys.hpp"
#include "HalvernHost/server/GrantRecord.hpp"
#include "HalvernHost/server/MdnsCandidates.hpp"
#include "HalvernHost/server/NetworkSettings.hpp"
#include "HalvernHost/server/OwnerAccount.hpp"
#include "HalvernHost/server/Presence.hpp"
#include "HalvernHost/server/Revocation.hpp"
#include "HalvernHost/server/ServerLinkError.hpp"
#include "HalvernHost/server/TicketKeyList.hpp"
#include "HalvernHost/server/TicketKeyring.hpp"
#include "HalvernHost/server/TicketRoots.hpp"
#include "HalvernHost/server/TicketVerifier.hpp"
#include "HalvernHost/server/detail/HttpsExchange.hpp"
#include "base/Logger.hpp"
#include "viewer-protocol/MacState.hpp"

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
    // Each step of a request (resolve, connect, TLS, sending, the reply)
    // within requestTimeout, the whole request within requestDeadline.
    std::chrono::milliseconds requestTimeout{15000};
    std::chrono::milliseconds requestDeadline{60000};
    size_t maxReplyBytes = 1 << 20;
    // Largest inbound WebSocket message; longer ones end the connection.
    size_t maxMessageBytes = 1 << 20;
    // Uniform numbers from 0 to 1 for the back-off; none: a seeded generator.
    std::function<double()> unit;
    // Wall-clock µs since 1970 for the ticket-key step; none: the system clock.
    std::function<int64_t()> nowMicros;
    std::shared_ptr<base::LogSink> logSink;
  };

  static constexpr int ticketVersion = 4;
  static constexpr std::chrono::seconds keyRefetchInterval{60};

  // Fails when the base address is not an http(s) address with a host, or the
  // trusted authorities cannot be loaded.
  // `browsers` receives browser offers; none refuses them as bad requests.
  [[nodiscard]] static std::expected<std::shared_ptr<ServerLink>, ServerLinkError> create(
      boost::asio::any_io_executor executor, std::string baseURL, bool browserAccess, Config config,
      std::shared_ptr<BrowserOfferHost> browsers = nullptr);
  ~ServerLink();

  [[nodiscard]] const std::string& baseURL() const { return baseURL_; }
  [[nodiscard]] Keepalive keepalive() const { return keepalive_; }
  void setKeepalive(Keepalive k) { keepalive_ = k; }
  [[nodiscard]] bool browserAccess() const;
  [[nodiscard]] bool requiresPinnedKeys() const { return requiresPinnedKeys_; }
  void setRequiresPinnedKeys(bool on) { requiresPinnedKeys_ = on; }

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

  // Ticket keys and the verifier. The verifier is a copy; none until a
  // keyring is installed and the key step has run.
  [[nodiscard]] std::optional<TicketVerifier> ticketVerifier();
  void setTicketPolicy(OwnerAccount owner, std::shared_ptr<const GrantRecord> grants);
  // Stores the keyring (or none) and drops the verifier until the next key step.
  void setKeyring(std::optional<TicketKeyring> keyring);
  [[nodiscard]] std::optional<TicketKeyring> pinnedKeyring();
  // For a server on this machine: drops the roots so pinned keys need no
  // certificate. False (and an error line) for any other server.
  bool trustUncertifiedLocalServer();
  [[nodiscard]] static bool isLocalServer(std::string_view baseURL);
  void restoreRevokedTicketKeys(const std::set<std::string>& kids);
  // Starts a refetch of the key list unless one ran less than a minute ago.
  void ticketKeyMissing(int64_t nowMicros);
  // Fetches and folds in the key list; fails when no verifier can be had
  // (the text is what the link reports after "ticket key: ").
  [[nodiscard]] boost::asio::awaitable<std::expected<void, std::string>> refreshTicketKeys(std::string macID,
                                                                                           int64_t nowMicros);
  void applyTicketKeys(const TicketKeyList& list, const std::string& macID, int64_t nowMicros);

  // Reported state: stored, de-duplicated, and replayed at every connect.
  struct AddressHints {
    std::optional<std::string> relayURL;
    std::vector<std::string> directAddresses;  // socket addresses
    bool operator==(const AddressHints&) const = default;
  };
  void setBrowserAccess(bool on);
  void setPresence(const Presence& presence);
  void setScreenLocked(bool locked);
  void setReportedState(const std::string& key, const nlohmann::json& state);
  void setPreviewState(const std::string& state);
  void setAddressHints(const AddressHints& hints);
  void forgetAddressHints();
  void setWakeAddress(const std::optional<std::string>& mac, const std::optional<std::string>& broadcast);
  void setLockReportDelay(std::chrono::milliseconds delay) { lockReportDelay_ = delay; }
  // Reports that are not stored: lost while the link is down.
  void reportWake(const std::string& mac, const std::optional<std::string>& refusal);
  void sendHardware(const nlohmann::json& hardware);
  void sendLoad(const nlohmann::ordered_json& load);
  void sendTrustResult(const std::string& id, const std::string& status, const std::optional<std::string>& code);
  [[nodiscard]] static nlohmann::ordered_json presenceMessage(const Presence& presence);
  // Whether a Mac state counts as locked for the lock report: another
  // session than the console user's, or a locked screen.
  [[nodiscard]] static bool reportsLocked(const viewer_protocol::MacState& state);
  [[nodiscard]] static nlohmann::ordered_json addressMessage(const AddressHints& hints);

  // A browser's offer relayed by the server: the "answer" or "reject" to send.
  [[nodiscard]] nlohmann::ordered_json handleOffer(const std::string& sid, const std::string& sdp,
                                                   const std::optional<std::string>& ticket, bool preview);
  // The "a=fingerprint:" value of an SDP, trimmed; none without one.
  [[nodiscard]] static std::optional<std::string> fingerprint(std::string_view sdp);
  // Resolves one multicast-DNS name to address texts (default: a
  // multicast-DNS look-up); ends soon after its stop is run.
  using MdnsResolver = MdnsCandidates::Resolver;
  void setMdnsResolver(MdnsResolver resolver) { mdnsResolver_ = std::move(resolver); }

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
  void setOnAccess(std::function<void(const AccessEvent&)> f) { onAccess_ = std::move(f); }
  void setOnKeyringChange(std::function<void(const TicketKeyring&)> f) { onKeyringChange_ = std::move(f); }
  void setOnTrustProblem(std::function<void()> f) { onTrustProblem_ = std::move(f); }
  void setOnTicketKeysRevoked(std::function<void(const std::set<std::string>&)> f) {
    onTicketKeysRevoked_ = std::move(f);
  }
  void setOnServerUnverified(std::function<void(bool)> f) { onServerUnverified_ = std::move(f); }

  // The inbound dispatcher: reads one message and calls its callback.
  void handleMessage(std::string_view bytes);

  // The Mac id as one path segment: letters, digits, "-" and "_" kept, every
  // other byte as %XX.
  [[nodiscard]] static std::string escapedMacID(std::string_view macID);

 private:
  struct Run;
  struct Connection;
  ServerLink(boost::asio::any_io_executor executor, std::string baseURL, detail::ServerAddress address,
             boost::asio::ssl::context tls, bool browserAccess, Config config,
             std::shared_ptr<BrowserOfferHost> browsers);
  // The state messages of a connect, in replay order.
  std::vector<nlohmann::ordered_json> replayMessages();
  void lockReport();
  void rebuildVerifierLocked();
  int64_t nowMicros() const;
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
  const boost::asio::any_io_executor executor_;
  const base::Logger log_;
  std::function<void(LinkState)> onState_;
  std::function<void(const nlohmann::ordered_json&)> sendOverride_;
  std::function<void(const std::string&, const std::string&)> onWakeRequest_, onTrustRemove_, onTrustStatement_;
  std::function<void()> onLoadRequest_, onLockRequest_, onRestartRequest_;
  std::function<void(const Revocation&)> onRevoke_;
  std::function<void(const AccessEvent&)> onAccess_;
  std::function<void(const TicketKeyring&)> onKeyringChange_;
  std::function<void()> onTrustProblem_;
  std::function<void(const std::set<std::string>&)> onTicketKeysRevoked_;
  std::function<void(bool)> onServerUnverified_;
  MdnsResolver mdnsResolver_;
  const std::shared_ptr<BrowserOfferHost> browsers_;
  bool requiresPinnedKeys_ = false;
  std::chrono::milliseconds lockReportDelay_{500};

  mutable std::mutex lock_;  // guards the fields below
  std::optional<Registration> registration_;
  std::shared_ptr<Run> runner_;
  std::shared_ptr<Connection> socket_;
  std::optional<LinkState> loggedState_;
  std::shared_ptr<Connection> openSocket_;  // socket_ once it has opened
  std::deque<std::string> keptAccess_;      // access messages made while no socket was open
  std::mt19937_64 random_;
  bool browserAccess_;
  std::optional<TicketVerifier> verifier_;
  Presence presence_;
  std::optional<AddressHints> hints_;
  std::optional<std::pair<std::string, std::string>> wakeAddress_;
  std::optional<bool> screenLocked_, sentLocked_;
  bool lockReportPending_ = false;
  std::map<std::string, std::string> reported_;  // key -> JSON text with sorted keys
  std::optional<std::string> previewState_;
  OwnerAccount ownerAccount_ = OwnerAccount::unchecked();
  std::shared_ptr<const GrantRecord> grantRecord_;
  std::optional<TicketKeyring> keyring_;
  std::optional<int64_t> lastKeyRefetch_;
  TicketRoots roots_;
  CertifiedTicketKeys certified_;
  bool loggedNoRoot_ = false;
};

}  // namespace halvern::halvern_host::server
