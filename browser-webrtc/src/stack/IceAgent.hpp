#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/SocketAddress.hpp"
#include "browser-webrtc/src/stack/Candidate.hpp"
#include "browser-webrtc/src/stun/TransactionId.hpp"

namespace halvern::browser_webrtc::stack {

// One datagram for the caller to send: from `source` (a local candidate's
// base: a host socket's address or a relayed address) to `destination`.
struct Transmit {
  base::SocketAddress source;
  base::SocketAddress destination;
  std::vector<uint8_t> contents;
};

// Full ICE (RFC 8445) in the controlled role, sans-I/O, UDP only: answers
// and makes connectivity checks, learns peer-reflexive remote candidates,
// sends triggered checks, selects the pair the controlling peer nominates,
// keeps consent fresh (RFC 7675) and renews its credentials on restart.
// Every message it writes carries MESSAGE-INTEGRITY and FINGERPRINT.
// Times are µs on the caller's clock.
class IceAgent {
 public:
  struct Config {
    uint64_t pacingMicros = 50'000;           // Ta between ordinary checks
    uint64_t initialRtoMicros = 250'000;      // first retransmission of a check
    uint64_t maxRtoMicros = 1'600'000;
    int maxCheckAttempts = 7;
    uint64_t consentIntervalMicros = 5'000'000;  // randomised ±20 %
    uint64_t disconnectedAfterMicros = 8'000'000;  // no consent answer for this long
    uint64_t consentExpiryMicros = 30'000'000;     // RFC 7675: then stop sending
  };

  enum class State : uint8_t { new_, checking, connected, disconnected, failed };

  struct SelectedPair {
    base::SocketAddress local;
    base::SocketAddress remote;
    std::optional<uint64_t> rttMicros;
  };

  struct Stats {
    uint64_t requestsReceived = 0;
    uint64_t requestsRefused = 0;  // bad USERNAME, integrity or fingerprint
    uint64_t checksSent = 0;
    uint64_t responsesReceived = 0;
    uint64_t peerReflexiveLearned = 0;
  };

  IceAgent(Config config, stun::RandomSource random);

  [[nodiscard]] const std::string& localUfrag() const { return localUfrag_; }
  [[nodiscard]] const std::string& localPwd() const { return localPwd_; }

  // The remote credentials from the offer. The first call starts checking.
  void setRemoteCredentials(std::string ufrag, std::string pwd, uint64_t nowMicros);
  // New local credentials, new remote ones, and a fresh check list; the
  // selected pair keeps carrying data until the peer nominates another.
  void restart(std::string remoteUfrag, std::string remotePwd, uint64_t nowMicros);

  // Our candidate; one with a base already known is ignored.
  void addLocalCandidate(const Candidate& candidate);
  // A remote candidate. Names (mDNS), TCP and other components are skipped
  // (false), as is one of an address already known.
  bool addRemoteCandidate(const Candidate& candidate);

  // Whether a datagram belongs to this agent: a STUN request to our ufrag,
  // a response to one of our transactions, or any other datagram on a pair
  // that the peer or we have validated.
  [[nodiscard]] bool accepts(const base::SocketAddress& source, const base::SocketAddress& destination,
                             std::span<const uint8_t> bytes) const;
  // A STUN datagram (first byte 0..3). Unauthenticated ones are dropped.
  void handleStun(const base::SocketAddress& source, const base::SocketAddress& destination, std::span<const uint8_t> bytes,
                  uint64_t nowMicros);
  // Notes that a non-STUN datagram arrived on a pair (where to answer before
  // a pair is selected).
  void noteData(const base::SocketAddress& source, const base::SocketAddress& destination);
  void handleTimeout(uint64_t nowMicros);
  [[nodiscard]] std::optional<uint64_t> nextTimeout() const;

  [[nodiscard]] std::optional<Transmit> pollTransmit();
  [[nodiscard]] State state() const { return state_; }
  // The state changes since the last call, oldest first.
  [[nodiscard]] std::optional<State> pollStateChange();

  [[nodiscard]] std::optional<SelectedPair> selected() const;
  // Where to send application data: the selected pair, else the last pair
  // on which the peer's data or valid check arrived.
  [[nodiscard]] std::optional<std::pair<base::SocketAddress, base::SocketAddress>> dataPath() const;
  [[nodiscard]] const Stats& stats() const { return stats_; }

 private:
  struct Local {
    Candidate candidate;
    base::SocketAddress base;
  };
  struct Remote {
    base::SocketAddress address;
    uint32_t priority = 0;
    Candidate::Type type = Candidate::Type::host;
  };
  enum class PairState : uint8_t { waiting, inProgress, succeeded, failed };
  struct Pair {
    size_t local = 0;   // index into locals_
    size_t remote = 0;  // index into remotes_
    uint64_t priority = 0;
    PairState state = PairState::waiting;
    bool nominatedByPeer = false;
    bool peerValidated = false;  // the peer's authenticated check arrived on it
    bool triggered = false;
    int attempts = 0;
    uint64_t nextRetransmit = 0;
    uint64_t rto = 0;
    uint64_t sentAt = 0;
    stun::TransactionId transaction{};
    std::optional<uint64_t> rtt;
  };
  struct Consent {
    stun::TransactionId transaction{};
    uint64_t sentAt = 0;
  };

  void generateLocalCredentials();
  void pairLocal(size_t local);
  void pairRemote(size_t remote);
  void addPair(size_t local, size_t remote);
  [[nodiscard]] std::optional<size_t> findPair(const base::SocketAddress& local, const base::SocketAddress& remote) const;
  [[nodiscard]] std::optional<size_t> findLocal(const base::SocketAddress& base) const;
  void handleRequest(const base::SocketAddress& source, const base::SocketAddress& destination, std::span<const uint8_t> bytes,
                     uint64_t nowMicros);
  void handleResponse(const base::SocketAddress& source, const base::SocketAddress& destination, std::span<const uint8_t> bytes,
                      uint64_t nowMicros);
  void sendCheck(Pair& pair, uint64_t nowMicros, bool newTransaction);
  void sendConsent(uint64_t nowMicros);
  void writeRequest(const base::SocketAddress& source, const base::SocketAddress& destination, const stun::TransactionId& id,
                    uint32_t priority);
  void maybeSelect(size_t pair, uint64_t nowMicros);
  void setState(State state);
  [[nodiscard]] uint64_t consentDelay();

  Config config_;
  stun::RandomSource random_;
  std::string localUfrag_;
  std::string localPwd_;
  std::string remoteUfrag_;
  std::string remotePwd_;
  uint64_t tieBreaker_ = 0;
  bool started_ = false;

  std::vector<Local> locals_;
  std::vector<Remote> remotes_;
  std::vector<Pair> pairs_;
  uint64_t nextPacing_ = 0;

  // The selected pair as addresses, so that it survives a restart.
  std::optional<SelectedPair> selected_;
  std::optional<uint64_t> selectedPriority_;
  std::optional<std::pair<base::SocketAddress, base::SocketAddress>> lastDataPath_;
  std::vector<Consent> consents_;  // consent requests in flight (a few)
  uint64_t nextConsent_ = 0;
  uint64_t lastConsentAnswer_ = 0;

  State state_ = State::new_;
  std::deque<State> stateChanges_;
  std::deque<Transmit> transmits_;
  Stats stats_;
};

}  // namespace halvern::browser_webrtc::stack
