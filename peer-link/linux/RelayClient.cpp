/*
 * Keeps one TLS connection to a relay and carries framed packets over it. connect() goes through
 * look-up, TCP, TLS and an HTTP upgrade, each step started by the callback of the one before; then
 * the relay's challenge is answered with a signature, and its acceptance completes the connect.
 * From there a read loop feeds the frame reader, a queue lets out one write at a time, and a timer
 * watches for silence. A failure goes to the connect callback before admission and to onClosed
 * after it. The state has no locks and relies on the context's single thread.
 */
#include "peer-link/linux/RelayClient.hpp"

#include <utility>  // before Asio, for g++ 12
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <nettle/eddsa.h>

#include <charconv>
#include <deque>

#include "peer-link/detail/RelayFrameReader.hpp"

namespace halvern::peer_link::detail {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

}  // namespace

// Works by cutting down: the path goes first, then the port, and the host is left. For h:8443/x
// after the scheme, rest becomes h:8443, which gives host h and port 8443. An IPv6 literal loses
// its brackets, since address parsing and the certificate check need it bare.
std::expected<RelayUrlParts, std::string> parseRelayUrl(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  // The size is tested first because the view compared after it takes the scheme's length from url
  // unchecked. Case does not matter.
  if (url.size() < kScheme.size() || !beast::iequals(beast::string_view(url.data(), kScheme.size()), beast::string_view(kScheme.data(), kScheme.size()))) {
    return std::unexpected("relay URL must be https: " + std::string(url));
  }
  std::string_view rest = url.substr(kScheme.size());
  rest = rest.substr(0, rest.find('/'));
  RelayUrlParts parts;
  std::string_view portText;
  if (rest.starts_with('[')) {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) {
      return std::unexpected("not a relay URL: " + std::string(url));
    }
    parts.host = std::string(rest.substr(1, close - 1));
    rest = rest.substr(close + 1);
    if (rest.starts_with(':')) {
      portText = rest.substr(1);
    } else if (!rest.empty()) {
      return std::unexpected("not a relay URL: " + std::string(url));
    }
  } else {
    // Without a colon this is npos, and substr(0, npos) keeps the whole rest as the host.
    const auto colon = rest.rfind(':');
    parts.host = std::string(rest.substr(0, colon));
    if (colon != std::string_view::npos) {
      portText = rest.substr(colon + 1);
    }
  }
  if (parts.host.empty()) {
    return std::unexpected("not a relay URL: " + std::string(url));
  }
  // An empty port, as in h or h: alike, leaves the default of 443 in place.
  if (!portText.empty()) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
    // from_chars stops at the first non-digit: 80x yields 80 but leaves end short of the text, so
    // it is refused. 0 and 70000 fail the range test, which must come before the cast to 16 bits.
    if (ec != std::errc() || end != portText.data() + portText.size() || value == 0 || value > 65535) {
      return std::unexpected("bad port in relay URL: " + std::string(url));
    }
    parts.port = static_cast<uint16_t>(value);
  }
  return parts;
}

// Shared separately from the RelayClient handle, because socket operations in flight capture it
// strongly and use its buffers until they complete. The look-up and the liveness timer hold it
// weakly and so do not prolong its life. Member order matters: config_ must exist before reader_
// is sized from it, and ssl_ before stream_ is built on it.
class RelayClient::Impl : public std::enable_shared_from_this<RelayClient::Impl> {
 public:
  Impl(asio::io_context& context, Config config, const PeerLinkSecretKey& key, Handlers handlers)
      : config_(std::move(config)), key_(key), handlers_(std::move(handlers)),
        ssl_(asio::ssl::context::tls_client), resolver_(context), stream_(context, ssl_),
        reader_(kRelayKeySize + config_.maxPayloadSize), liveness_(context) {}

  // A bad URL or unusable trust roots are reported from inside this call, so done may run before
  // connect() returns.
  void connect(std::function<void(std::expected<void, std::string>)> done) {
    done_ = std::move(done);
    auto url = parseRelayUrl(config_.url);
    if (!url) {
      return finish(std::unexpected(url.error()));
    }
    url_ = *url;
    SSL_CTX_set_min_proto_version(ssl_.native_handle(), TLS1_3_VERSION);
    beast::error_code ec;
    if (config_.caFile.empty()) {
      ssl_.set_default_verify_paths(ec);
    } else {
      ssl_.load_verify_file(config_.caFile, ec);
    }
    if (ec) {
      return finish(std::unexpected("cannot load trust roots: " + ec.message()));
    }
    stream_.set_verify_mode(asio::ssl::verify_peer);
    // The certificate must name the host: an address literal as an IP
    // entry, a name as a DNS entry (and as SNI).
    beast::error_code literal;
    // Only the error code matters here: when it is set, the host is a name and not an address.
    asio::ip::make_address(url_.host, literal);
    if (!literal) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(stream_.native_handle()), url_.host.c_str());
    } else {
      SSL_set1_host(stream_.native_handle(), url_.host.c_str());
      SSL_set_tlsext_host_name(stream_.native_handle(), url_.host.c_str());
    }
    // One deadline for the stream's work from TCP connect to proof; it is not renewed per step,
    // and the accepted frame lifts it.
    stream_.next_layer().expires_after(std::chrono::microseconds(config_.timeoutMicros));
    resolver_.async_resolve(url_.host, std::to_string(url_.port),
                            // Weak: a look-up in flight may end on the
                            // resolver's own thread, which must not free us.
                            [weak = weak_from_this()](beast::error_code e, tcp::resolver::results_type results) {
                              auto self = weak.lock();
                              if (!self || self->closed_) {
                                return;
                              }
                              if (e) {
                                return self->finish(std::unexpected("cannot resolve relay: " + e.message()));
                              }
                              self->stream_.next_layer().async_connect(
                                  results, [self](beast::error_code e2, const tcp::endpoint&) { self->onConnect(e2); });
                            });
  }

  void send(const RelayKey& to, base::ByteView payload) {
    if (!proven_ || closed_) {
      return;
    }
    sendRaw(encodeRelayFrame(RelayFrame{RelayFrameType::send, to, {payload.begin(), payload.end()}}));
  }

  // Does not ask for proven_, as send() does, because the proof itself has to pass through here
  // before admission.
  void sendRaw(base::Bytes bytes) {
    if (closed_) {
      return;
    }
    // Counted until its write completes, so queued_ includes the buffer being written at the
    // moment.
    queued_ += bytes.size();
    queue_.push_back(std::move(bytes));
    writeNext();
  }

  // closed_ is set first, so that callbacks of the operations ended here find it and return.
  // Clearing done_ and handlers_ means nobody is told; finish() and lost() take out the callback
  // they need beforehand. queue_ is left alone, since a write in flight may still point into it.
  void close() {
    if (closed_) {
      return;
    }
    closed_ = true;
    handlers_ = {};
    done_ = nullptr;
    liveness_.cancel();
    resolver_.cancel();
    beast::error_code ignored;
    stream_.next_layer().socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.next_layer().socket().close(ignored);
  }

  size_t queuedBytes() const { return queued_; }
  // Takes effect once the read in progress has been handled, and nothing resumes it. lastHeard_
  // then stands still, so checkLiveness() counts the relay lost after silenceMicros.
  void pauseReading() { paused_ = true; }

 private:
  void onConnect(beast::error_code ec) {
    if (closed_) {
      return;
    }
    if (ec) {
      return finish(std::unexpected("cannot connect to relay: " + ec.message()));
    }
    stream_.async_handshake(asio::ssl::stream_base::client, [self = shared_from_this()](beast::error_code e) {
      if (self->closed_) {
        return;
      }
      if (e) {
        return self->finish(std::unexpected("TLS with relay failed: " + e.message()));
      }
      self->request_.method(http::verb::get);
      self->request_.target("/relay");
      self->request_.version(11);
      self->request_.set(http::field::host, self->url_.host);
      self->request_.set(http::field::upgrade, "halvern-relay");
      self->request_.set(http::field::connection, "Upgrade");
      http::async_write(self->stream_, self->request_, [self](beast::error_code e2, size_t) {
        if (self->closed_) {
          return;
        }
        if (e2) {
          return self->finish(std::unexpected("relay upgrade failed: " + e2.message()));
        }
        // An upgrade response has no body. With a limit of zero, a response that announces one
        // fails the read, and onResponse() reports a refusal.
        self->parser_.body_limit(0);
        http::async_read(self->stream_, self->buffer_, self->parser_,
                         [self](beast::error_code e3, size_t) { self->onResponse(e3); });
      });
    });
  }

  void onResponse(beast::error_code ec) {
    if (closed_) {
      return;
    }
    if (ec || parser_.get().result() != http::status::switching_protocols) {
      return finish(std::unexpected("relay refused the upgrade"));
    }
    // The relay's first frames can arrive together with the response header and then sit in
    // buffer_. Later reads go to readBuffer_, so these bytes must reach reader_ now or they would
    // be lost.
    if (buffer_.size() > 0) {
      const auto data = buffer_.data();
      reader_.push({static_cast<const uint8_t*>(data.data()), data.size()});
      buffer_.consume(buffer_.size());
    }
    readFrames();
    readNext();
  }

  void readNext() {
    if (closed_) {
      return;
    }
    stream_.async_read_some(asio::buffer(readBuffer_), [self = shared_from_this()](beast::error_code ec, size_t n) {
      if (self->closed_) {
        return;
      }
      if (ec) {
        return self->lost("relay connection lost: " + ec.message());
      }
      self->lastHeard_ = std::chrono::steady_clock::now();
      self->reader_.push({self->readBuffer_.data(), n});
      self->readFrames();
      if (self->paused_) {
        return;
      }
      self->readNext();
    });
  }

  void readFrames() {
    auto self = shared_from_this();  // a handler may drop the last handle
    // One read can hold several frames, and handling one of them may close the client, so closed_
    // is tested before each.
    while (!closed_) {
      // There are three outcomes: an error, no complete frame yet, or a frame. In the second case
      // the loop ends until the next read pushes more bytes.
      auto frame = reader_.next();
      if (!frame) {
        return lost(std::string("bad frame from relay: ") + describe(frame.error()));
      }
      if (!*frame) {
        return;
      }
      handle(**frame);
    }
  }

  void handle(const RelayFrame& frame) {
    switch (frame.type) {
      case RelayFrameType::challenge: {
        const auto message = relayProofMessage(frame.payload);
        // The proof names our public key and carries a signature over the message made from the
        // challenge. Its payload is sized in advance because nettle writes the signature straight
        // into it.
        RelayFrame proof{RelayFrameType::proof, key_.publicKey().bytes(), base::Bytes(kRelaySignatureSize)};
        ed25519_sha512_sign(key_.publicKey().bytes().data(), key_.secretBytes().data(), message.size(),
                            message.data(), proof.payload.data());
        sendRaw(encodeRelayFrame(proof));
        break;
      }
      case RelayFrameType::accepted:
        proven_ = true;
        // Without this the connect deadline would still run out and end a connection that is
        // already admitted.
        stream_.next_layer().expires_never();
        // Must come before checkLiveness(): a default time point is the clock's epoch, which would
        // look like a long silence and could drop the relay at once.
        lastHeard_ = std::chrono::steady_clock::now();
        checkLiveness();
        finish({});
        break;
      case RelayFrameType::receive:
        if (handlers_.onReceive) {
          handlers_.onReceive(frame.key, frame.payload);
        }
        break;
      case RelayFrameType::peerGone:
        if (handlers_.onPeerGone) {
          handlers_.onPeerGone(frame.key);
        }
        break;
      case RelayFrameType::ping:
        sendRaw(encodeRelayFrame(RelayFrame{RelayFrameType::pong, {}, frame.payload}));
        break;
      case RelayFrameType::refused:
        lost("relay refused: " + std::string(frame.payload.begin(), frame.payload.end()));
        break;
      // Other frame types are ignored and the connection goes on.
      default:
        break;
    }
  }

  void writeNext() {
    // One write at a time: a second async_write on the stream before the first completes could mix
    // the bytes of two frames. Both sendRaw() and the completion below call this, so the queue
    // keeps moving and stays in order.
    if (writing_ || queue_.empty() || closed_) {
      return;
    }
    writing_ = true;
    // The buffer points into queue_.front(), which must stay put until completion. Appending to a
    // deque does not move its elements, so sendRaw() may go on queueing meanwhile.
    asio::async_write(stream_, asio::buffer(queue_.front()), [self = shared_from_this()](beast::error_code ec, size_t) {
      self->writing_ = false;
      if (self->closed_) {
        return;
      }
      if (ec) {
        return self->lost("relay write failed: " + ec.message());
      }
      self->queued_ -= self->queue_.front().size();
      self->queue_.pop_front();
      self->writeNext();
    });
  }

  // Taking done_ out first makes the result a one-time event, even if done calls back into the
  // client; later calls do nothing. On failure the client is closed before done hears of it.
  void finish(std::expected<void, std::string> result) {
    if (auto done = std::exchange(done_, nullptr)) {
      if (!result) {
        closeQuietly();
      }
      done(std::move(result));
    }
  }

  // A relay that went silent (host gone, path cut) is noticed without
  // waiting for TCP to give up: pinged, then counted lost.
  void checkLiveness() {
    if (closed_) {
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    const auto silent = now - lastHeard_;
    // With the defaults the timer fires every 5 s. If nothing arrives after admission at 0 s,
    // pings go out at 5 and 10 s and the relay is lost at 15 s. Any bytes read move lastHeard_,
    // not just a pong.
    if (silent >= std::chrono::microseconds(config_.silenceMicros)) {
      return lost("relay silent");
    }
    if (silent >= std::chrono::microseconds(config_.keepAliveMicros)) {
      sendRaw(encodeRelayFrame(RelayFrame{RelayFrameType::ping, {}, base::Bytes(kRelayPingSize, 0)}));
    }
    liveness_.expires_after(std::chrono::microseconds(std::min(config_.keepAliveMicros, config_.silenceMicros)));
    // A new expiry cancels a wait still pending, which then ends with an error and is ignored, so
    // only one chain of checks runs.
    liveness_.async_wait([weak = weak_from_this()](beast::error_code ec) {
      if (auto self = weak.lock(); self && !ec) {
        self->checkLiveness();
      }
    });
  }

  // While done_ is set the connect is still open, so the reason goes there and onClosed is not
  // used. Otherwise onClosed is moved out before closing, because close() empties handlers_.
  void lost(std::string reason) {
    if (done_) {
      return finish(std::unexpected(std::move(reason)));
    }
    auto onClosed = std::move(handlers_.onClosed);
    closeQuietly();
    if (onClosed) {
      onClosed(reason);
    }
  }

  // Holding done_ in a local keeps whatever it captured alive until close() has finished.
  void closeQuietly() {
    auto done = std::move(done_);
    close();
  }

  Config config_;
  PeerLinkSecretKey key_;
  Handlers handlers_;
  asio::ssl::context ssl_;
  tcp::resolver resolver_;
  beast::ssl_stream<beast::tcp_stream> stream_;
  RelayUrlParts url_;
  http::request<http::empty_body> request_;
  http::response_parser<http::empty_body> parser_;
  beast::flat_buffer buffer_;
  std::array<uint8_t, 16 * 1024> readBuffer_{};
  RelayFrameReader reader_;
  std::deque<base::Bytes> queue_;
  size_t queued_ = 0;
  std::function<void(std::expected<void, std::string>)> done_;
  bool writing_ = false;
  bool proven_ = false;
  asio::steady_timer liveness_;
  std::chrono::steady_clock::time_point lastHeard_;
  bool paused_ = false;
  bool closed_ = false;
};

// make_shared cannot reach the private constructor, hence the plain new for the handle.
std::shared_ptr<RelayClient> RelayClient::create(asio::io_context& context, Config config,
                                                 const PeerLinkSecretKey& key, Handlers handlers) {
  return std::shared_ptr<RelayClient>(
      new RelayClient(std::make_shared<Impl>(context, std::move(config), key, std::move(handlers))));
}

// Dropping the handle alone would not end the connection, since pending operations keep Impl
// alive. Closing makes them complete and let go of it.
RelayClient::~RelayClient() { impl_->close(); }
void RelayClient::connect(std::function<void(std::expected<void, std::string>)> done) {
  impl_->connect(std::move(done));
}
void RelayClient::send(const RelayKey& to, base::ByteView payload) { impl_->send(to, payload); }
void RelayClient::sendRaw(base::Bytes bytes) { impl_->sendRaw(std::move(bytes)); }
void RelayClient::close() { impl_->close(); }
size_t RelayClient::queuedBytes() const { return impl_->queuedBytes(); }
void RelayClient::pauseReading() { impl_->pauseReading(); }

}  // namespace halvern::peer_link::detail
