/*
 * Runs a DTLS session over queues in memory instead of a socket. handleDatagram puts a datagram
 * into incoming_ and calls advance, which drives OpenSSL; OpenSSL reads through bioRead, and what
 * it wants to send lands in outgoing_ through bioWrite. Decrypted data collects in application_.
 * The caller empties both output queues with the poll methods and, during the handshake, follows
 * nextTimeout with handleTimeout. A client must call start first, and a failed session stays
 * failed. Nothing here locks the queues or the state.
 */
#include "browser-webrtc/src/stack/DtlsTransport.hpp"

#include <openssl/err.h>

#include <algorithm>
#include <mutex>

#include "browser-webrtc/src/stack/detail/OpenSslError.hpp"

namespace halvern::browser_webrtc::stack {
namespace {

// A record carries at most 16384 bytes of plaintext, so one SSL_read can take a whole record.
constexpr size_t kReadBuffer = 16384 + 256;

// One BIO method for every transport, made once.
BIO_METHOD* datagramMethod(int (*write)(BIO*, const char*, int), int (*read)(BIO*, char*, int),
                           long (*ctrl)(BIO*, int, long, void*)) {
  static BIO_METHOD* method = nullptr;
  static std::once_flag once;
  // Only the first call's callbacks are used. If BIO_meth_new fails, method stays null for good
  // and make reports an error each time.
  std::call_once(once, [&] {
    method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "halvern datagram");
    if (!method) return;
    BIO_meth_set_write(method, write);
    BIO_meth_set_read(method, read);
    BIO_meth_set_ctrl(method, ctrl);
    BIO_meth_set_create(method, [](BIO* bio) {
      // OpenSSL refuses reads and writes on a BIO that is not marked as initialised.
      BIO_set_init(bio, 1);
      return 1;
    });
  });
  return method;
}

}  // namespace

std::expected<std::unique_ptr<DtlsTransport>, StackError> DtlsTransport::make(const Certificate& certificate,
                                                                               Role role, Fingerprint remote,
                                                                               Config config) {
  const auto error = [](const char* what) {
    return std::unexpected(StackError{StackError::Kind::crypto, detail::takeOpenSslError(what)});
  };
  // The verify callback and the BIO below keep this raw address, so the object must stay at one
  // place on the heap; copying is deleted for the class.
  std::unique_ptr<DtlsTransport> t(new DtlsTransport());
  t->role_ = role;
  t->config_ = config;
  t->expected_ = std::move(remote);
  t->context_.reset(SSL_CTX_new(DTLS_method()));
  SSL_CTX* ctx = t->context_.get();
  if (!ctx) return error("cannot make a DTLS context");
  // Equal minimum and maximum pin the session to DTLS 1.2.
  if (SSL_CTX_set_min_proto_version(ctx, DTLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, DTLS1_2_VERSION) != 1 ||
      SSL_CTX_use_certificate(ctx, certificate.x509()) != 1 || SSL_CTX_use_PrivateKey(ctx, certificate.key()) != 1 ||
      SSL_CTX_set1_groups_list(ctx, "X25519:P-256:P-384") != 1 ||
      SSL_CTX_set_cipher_list(ctx,
                              "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:"
                              "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256") != 1) {
    return error("cannot set up the DTLS context");
  }
  // Peers offer SRTP even for data channels only; some refuse without it.
  if (SSL_CTX_set_tlsext_use_srtp(ctx, "SRTP_AEAD_AES_128_GCM:SRTP_AES128_CM_SHA1_80") != 0) {
    return error("cannot offer SRTP profiles");
  }
  // Self-signed on both sides: the only check is the SDP fingerprint.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  // Replaces OpenSSL's own chain check, which a self-signed certificate would not pass.
  SSL_CTX_set_cert_verify_callback(ctx, &DtlsTransport::verifyTrampoline, t.get());
  // bioRead drops whatever part of a datagram a read does not take, so reading just a record
  // header would lose its body.
  SSL_CTX_set_read_ahead(ctx, 1);
  t->ssl_.reset(SSL_new(ctx));
  SSL* ssl = t->ssl_.get();
  if (!ssl) return error("cannot make a DTLS session");
  BIO_METHOD* method = datagramMethod(&DtlsTransport::bioWrite, &DtlsTransport::bioRead, &DtlsTransport::bioCtrl);
  BIO* bio = method ? BIO_new(method) : nullptr;
  if (!bio) return error("cannot make the datagram BIO");
  // The callbacks find their transport through this pointer, so it is set before the SSL can use
  // the BIO.
  BIO_set_data(bio, t.get());
  SSL_set_bio(ssl, bio, bio);  // the SSL owns the BIO now
  // Without a query OpenSSL keeps the MTU set below. Link and record MTU can be the same number
  // because bioCtrl reports an overhead of 0.
  SSL_set_options(ssl, SSL_OP_NO_QUERY_MTU | SSL_OP_NO_RENEGOTIATION);
  SSL_set_mtu(ssl, static_cast<long>(config.mtu));
  DTLS_set_link_mtu(ssl, static_cast<long>(config.mtu));
  if (role == Role::client) {
    SSL_set_connect_state(ssl);
  } else {
    SSL_set_accept_state(ssl);
  }
  return t;
}

DtlsTransport::~DtlsTransport() = default;

// Called by OpenSSL during the handshake; returning 0 aborts it. The expected fingerprint picks
// the hash, so an algorithm that digestOf does not know is a rejection too.
int DtlsTransport::verifyTrampoline(X509_STORE_CTX* store, void* self) noexcept {
  auto* t = static_cast<DtlsTransport*>(self);
  X509* peer = X509_STORE_CTX_get0_cert(store);
  const auto digest = Certificate::digestOf(peer, t->expected_.algorithm);
  if (!digest || !digest->matches(t->expected_)) {
    X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
    // Set before advance sees the failed handshake; fail keeps a reason already present, so this
    // text wins over the general one.
    t->reason_ = "the peer's certificate does not match its fingerprint";
    return 0;
  }
  t->checked_ = digest;
  return 1;
}

int DtlsTransport::bioWrite(BIO* bio, const char* data, int length) noexcept {
  auto* t = static_cast<DtlsTransport*>(BIO_get_data(bio));
  if (length <= 0) return 0;
  const auto* p = reinterpret_cast<const uint8_t*>(data);
  // Each write becomes its own queue entry, which preserves datagram boundaries. The queue takes
  // any number of entries, so OpenSSL is never asked to retry a write.
  t->outgoing_.emplace_back(p, p + length);
  return length;
}

int DtlsTransport::bioRead(BIO* bio, char* data, int length) noexcept {
  auto* t = static_cast<DtlsTransport*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (t->incoming_.empty()) {
    // The retry flag makes SSL_get_error report WANT_READ; without it an empty queue would look
    // like a broken connection.
    BIO_set_retry_read(bio);
    return -1;
  }
  auto datagram = std::move(t->incoming_.front());
  t->incoming_.pop_front();
  // A datagram longer than the read is cut, as a socket would.
  const size_t n = std::min(datagram.size(), static_cast<size_t>(length));
  std::copy_n(datagram.begin(), n, data);
  return static_cast<int>(n);
}

long DtlsTransport::bioCtrl(BIO* bio, int command, long, void*) noexcept {
  auto* t = static_cast<DtlsTransport*>(BIO_get_data(bio));
  switch (command) {
    case BIO_CTRL_FLUSH:
      // OpenSSL flushes after handshake messages and takes 0 or less as a failure.
      return 1;
    case BIO_CTRL_DGRAM_QUERY_MTU:
    case BIO_CTRL_DGRAM_GET_FALLBACK_MTU:
      return static_cast<long>(t->config_.mtu);
    case BIO_CTRL_DGRAM_GET_MTU_OVERHEAD:
      return 0;  // the caller's UDP and IP headers are not ours to count
    case BIO_CTRL_WPENDING:
    case BIO_CTRL_PENDING:
      return 0;
    default:
      return 0;
  }
}

void DtlsTransport::start() {
  if (started_) return;
  started_ = true;
  advance();
}

void DtlsTransport::fail(std::string reason) {
  state_ = State::failed;
  // The first reason is kept, as it is nearest to the cause.
  if (reason_.empty()) reason_ = std::move(reason);
}

void DtlsTransport::advance() {
  if (state_ == State::failed || state_ == State::closed) return;
  SSL* ssl = ssl_.get();
  if (state_ == State::handshaking) {
    const int r = SSL_do_handshake(ssl);
    if (r != 1) {
      const int e = SSL_get_error(ssl, r);
      // Not an error: the handshake waits for the next datagram, and the next call to advance
      // resumes it.
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return;
      fail(detail::takeOpenSslError("the DTLS handshake failed"));
      return;
    }
    if (!checked_) {
      // The verify callback runs on every path that yields a certificate;
      // a handshake without one must not pass.
      fail("the peer presented no certificate");
      return;
    }
    state_ = State::connected;
  }
  // Also reached right after the handshake completes, since application data may already be
  // queued. The loop reads until OpenSSL wants more input, because one datagram can hold several
  // records; each successful read becomes one entry in application_.
  std::vector<uint8_t> buffer(kReadBuffer);
  for (;;) {
    const int n = SSL_read(ssl, buffer.data(), static_cast<int>(buffer.size()));
    if (n > 0) {
      application_.emplace_back(buffer.begin(), buffer.begin() + n);
      continue;
    }
    const int e = SSL_get_error(ssl, n);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return;
    if (e == SSL_ERROR_ZERO_RETURN) {
      state_ = State::closed;
      reason_ = "the peer closed DTLS (close_notify)";
      return;
    }
    fail(detail::takeOpenSslError("DTLS failed"));
    return;
  }
}

void DtlsTransport::handleDatagram(std::span<const uint8_t> datagram) {
  if (!started_) {
    // A server starts with the first ClientHello.
    if (role_ != Role::server) return;
    started_ = true;
  }
  incoming_.emplace_back(datagram.begin(), datagram.end());
  advance();
  // The error queue belongs to the thread, and SSL_get_error consults it, so leftovers could make
  // a later call on this or another session look failed.
  ERR_clear_error();
}

// The time argument is ignored because OpenSSL's timer uses the system clock. An early call
// changes nothing: only a remaining time of exactly zero triggers a retransmission.
void DtlsTransport::handleTimeout(uint64_t) {
  if (!started_ || state_ != State::handshaking) return;
  timeval remaining{};
  if (DTLSv1_get_timeout(ssl_.get(), &remaining) == 1 && remaining.tv_sec == 0 && remaining.tv_usec == 0) {
    if (DTLSv1_handle_timeout(ssl_.get()) < 0) fail(detail::takeOpenSslError("DTLS retransmission failed"));
  }
  ERR_clear_error();
}

std::optional<uint64_t> DtlsTransport::nextTimeout(uint64_t nowMicros) const {
  if (!started_ || state_ != State::handshaking) return std::nullopt;
  timeval remaining{};
  if (DTLSv1_get_timeout(ssl_.get(), &remaining) != 1) return std::nullopt;
  // Adds the time left to the caller's clock: at 5'000'000 with 0 s and 750'000 µs left the result
  // is 5'750'000.
  return nowMicros + static_cast<uint64_t>(remaining.tv_sec) * 1'000'000 + static_cast<uint64_t>(remaining.tv_usec);
}

std::expected<void, StackError> DtlsTransport::send(std::span<const uint8_t> data) {
  if (state_ != State::connected) return std::unexpected(StackError{StackError::Kind::dtls, "DTLS is not connected"});
  const int n = SSL_write(ssl_.get(), data.data(), static_cast<int>(data.size()));
  // A failed write is final: the state becomes failed and later sends are refused.
  if (n <= 0) {
    fail(detail::takeOpenSslError("DTLS write failed"));
    return std::unexpected(StackError{StackError::Kind::dtls, reason_});
  }
  return {};
}

void DtlsTransport::close() {
  // The close_notify only lands in outgoing_, so the caller must still empty pollDatagram after
  // closing. A failed state is left as it is, so the failure stays visible.
  if (state_ == State::connected) SSL_shutdown(ssl_.get());
  if (state_ != State::failed) state_ = State::closed;
  ERR_clear_error();
}

std::optional<std::vector<uint8_t>> DtlsTransport::pollDatagram() {
  if (outgoing_.empty()) return std::nullopt;
  auto d = std::move(outgoing_.front());
  outgoing_.pop_front();
  return d;
}

std::optional<std::vector<uint8_t>> DtlsTransport::pollApplicationData() {
  if (application_.empty()) return std::nullopt;
  auto d = std::move(application_.front());
  application_.pop_front();
  return d;
}

}  // namespace halvern::browser_webrtc::stack
