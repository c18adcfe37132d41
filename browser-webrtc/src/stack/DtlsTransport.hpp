#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/linux/OpenSslHandles.hpp"
#include "browser-webrtc/src/stack/Certificate.hpp"
#include "browser-webrtc/src/stack/Fingerprint.hpp"
#include "browser-webrtc/src/stack/StackError.hpp"

namespace halvern::browser_webrtc::stack {

// DTLS 1.2 over OpenSSL with a datagram BIO of ours: every read takes one
// received datagram and every write gives one datagram to send. Both sides
// must present a certificate, and the peer's must hash to the fingerprint
// from its SDP, or the handshake fails with a fatal alert.
//
// OpenSSL keeps its retransmission timer on the system clock; nextTimeout
// turns it into the caller's time.
class DtlsTransport {
 public:
  enum class Role : uint8_t { client, server };
  enum class State : uint8_t { handshaking, connected, closed, failed };

  struct Config {
    size_t mtu = 1200;  // DTLS record bytes per datagram
  };

  [[nodiscard]] static std::expected<std::unique_ptr<DtlsTransport>, StackError> make(
      const Certificate& certificate, Role role, Fingerprint remoteFingerprint, Config config);
  ~DtlsTransport();
  DtlsTransport(const DtlsTransport&) = delete;
  DtlsTransport& operator=(const DtlsTransport&) = delete;

  // The client sends its ClientHello; the server waits.
  void start();
  // One received DTLS datagram; handshake progress and application data.
  void handleDatagram(std::span<const uint8_t> datagram);
  void handleTimeout(uint64_t nowMicros);
  [[nodiscard]] std::optional<uint64_t> nextTimeout(uint64_t nowMicros) const;
  // Application data as one record; fails unless connected.
  [[nodiscard]] std::expected<void, StackError> send(std::span<const uint8_t> data);
  // Sends close_notify.
  void close();

  [[nodiscard]] std::optional<std::vector<uint8_t>> pollDatagram();
  [[nodiscard]] std::optional<std::vector<uint8_t>> pollApplicationData();
  [[nodiscard]] State state() const { return state_; }
  [[nodiscard]] bool started() const { return started_; }
  // Why the transport failed or closed.
  [[nodiscard]] const std::string& reason() const { return reason_; }
  // The digest of the certificate the peer presented (set once checked).
  [[nodiscard]] const std::optional<Fingerprint>& remoteFingerprint() const { return checked_; }

 private:
  DtlsTransport() = default;
  void advance();
  void fail(std::string reason);
  static int verifyTrampoline(X509_STORE_CTX* store, void* self) noexcept;
  static int bioWrite(BIO* bio, const char* data, int length) noexcept;
  static int bioRead(BIO* bio, char* data, int length) noexcept;
  static long bioCtrl(BIO* bio, int command, long number, void* pointer) noexcept;

  base::SslCtxPtr context_;
  base::SslPtr ssl_;
  Role role_ = Role::server;
  Config config_;
  Fingerprint expected_;
  std::optional<Fingerprint> checked_;
  State state_ = State::handshaking;
  bool started_ = false;
  std::string reason_;
  std::deque<std::vector<uint8_t>> incoming_;
  std::deque<std::vector<uint8_t>> outgoing_;
  std::deque<std::vector<uint8_t>> application_;
};

}  // namespace halvern::browser_webrtc::stack
