/*
 * Runs the relay's network side: it accepts TCP connections, takes each through TLS and an HTTP
 * upgrade, then carries bytes between the socket and a RelayHub, and it answers UDP probes. Calls
 * that can make the hub queue work are followed by pump(), which hands its actions to the sessions
 * and resets the one timer for its deadlines. Pending handlers hold shared pointers to their
 * session or to Impl, so stop() has to close the sockets to let them go. Nothing here locks, so
 * one thread must run the context.
 */
#include "peer-link/relay/linux/RelayServer.hpp"

#include <utility>  // before Asio, for g++ 12
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/rand.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <unordered_map>

#include "base/SocketAddress.hpp"

namespace halvern::peer_link::relay {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Compared without regard to case, while the path below must match exactly: "/relay?x" gets a 404.
constexpr std::string_view kUpgradeToken = "halvern-relay";
constexpr std::string_view kRelayPath = "/relay";

void fillRandom(std::span<uint8_t> out) {
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    std::abort();  // a predictable challenge would let keys be replayed
  }
}

}  // namespace

class RelayServer::Impl : public std::enable_shared_from_this<RelayServer::Impl> {
 public:
  // The hub is built from config_ and not from the parameter, which has been moved from by then;
  // this relies on config_ being declared before hub_.
  Impl(asio::io_context& context, Config config, const base::Clock& clock)
      : config_(std::move(config)), clock_(clock), ssl_(asio::ssl::context::tls_server),
        acceptor_(context), probe_(context), timer_(context), hub_(config_.hub, fillRandom) {}

  std::expected<void, std::string> open();
  void stop();
  Stats stats() const {
    Stats s = stats_;
    s.hub = hub_.stats();
    return s;
  }
  uint16_t httpsPort() const { return boundHttps_; }
  std::optional<uint16_t> probePort() const { return boundProbe_; }

 private:
  class Session;
  friend class Session;

  void accept();
  void receiveProbe();
  void pump();
  void armTimer();

  Config config_;
  // Must outlive Impl, which can itself outlast its RelayServer until the last cancelled handler
  // has run.
  const base::Clock& clock_;
  asio::ssl::context ssl_;
  tcp::acceptor acceptor_;
  asio::ip::udp::socket probe_;
  asio::steady_timer timer_;
  RelayHub hub_;
  // Holds upgraded sessions only, from the moment the hub gives them an id. During the handshake a
  // session is kept alive by its pending handler alone.
  std::unordered_map<RelayHub::ClientId, std::shared_ptr<Session>> sessions_;
  // Raised in Session::start() and lowered once per session, either in onResponse() after a
  // successful upgrade or in failHandshake().
  size_t handshaking_ = 0;
  bool stopped_ = false;
  uint16_t boundHttps_ = 0;
  std::optional<uint16_t> boundProbe_;
  // Shared by successive probe receives, together with probeFrom_, so one receive may be pending
  // at a time and the answer must be sent before the next begins.
  std::array<uint8_t, 1500> probeBuffer_{};
  asio::ip::udp::endpoint probeFrom_;
  Stats stats_;
};

// One TCP connection: TLS handshake, HTTP upgrade, then frames in and out.
class RelayServer::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(std::shared_ptr<Impl> server, tcp::socket socket)
      : server_(std::move(server)), stream_(beast::tcp_stream(std::move(socket)), server_->ssl_) {}

  void start() {
    server_->handshaking_++;
    // One deadline spans the TLS handshake, the request and the response, as it is not renewed
    // between them; a slow client cannot gain time by finishing a step.
    stream_.next_layer().expires_after(std::chrono::microseconds(server_->config_.handshakeTimeoutMicros));
    stream_.async_handshake(asio::ssl::stream_base::server,
                            [self = shared_from_this()](beast::error_code ec) { self->onTls(ec); });
  }

  void enqueue(base::Bytes bytes) {
    // After a flushing close nothing more is accepted, so the refusal stays the last frame sent.
    if (closed_ || closing_) {
      return;
    }
    addBuffered(bytes.size());
    queue_.push_back(std::move(bytes));
    writeNext();
  }

  void close(bool flush) {
    if (closed_) {
      return;
    }
    // With writes still queued, the socket stays open and the write handler calls shutdown() when
    // the queue runs empty. With none left, it closes at once.
    if (flush && !queue_.empty()) {
      closing_ = true;
      // A peer that does not read the refusal still goes within this time.
      stream_.next_layer().expires_after(std::chrono::seconds(2));
      return;
    }
    shutdown();
  }

 private:
  void onTls(beast::error_code ec) {
    if (ec) {
      return failHandshake();
    }
    // The parser and the response are members because the asynchronous read and write use them
    // after these functions have returned.
    parser_.emplace();
    parser_->header_limit(static_cast<uint32_t>(server_->config_.maxRequestHeaderBytes));
    // The upgrade request carries no body; one that announces a body fails the read and ends as a
    // failed handshake.
    parser_->body_limit(0);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code e, size_t) { self->onRequest(e); });
  }

  void onRequest(beast::error_code ec) {
    if (ec) {
      return failHandshake();
    }
    const auto& request = parser_->get();
    const bool upgrade = request.method() == http::verb::get && request.target() == beast::string_view(kRelayPath.data(), kRelayPath.size()) &&
                         beast::iequals(request[http::field::upgrade], beast::string_view(kUpgradeToken.data(), kUpgradeToken.size()));
    response_.emplace();
    response_->version(11);
    if (!upgrade) {
      response_->result(http::status::not_found);
      response_->set(http::field::connection, "close");
    } else {
      response_->result(http::status::switching_protocols);
      response_->set(http::field::upgrade, beast::string_view(kUpgradeToken.data(), kUpgradeToken.size()));
      response_->set(http::field::connection, "Upgrade");
    }
    response_->prepare_payload();
    // `upgrade` travels with the handler, since a 404 that was written without error must still
    // end in failHandshake().
    http::async_write(stream_, *response_, [self = shared_from_this(), upgrade](beast::error_code e, size_t) {
      self->onResponse(e, upgrade);
    });
  }

  void onResponse(beast::error_code ec, bool upgraded) {
    if (ec || !upgraded) {
      return failHandshake();
    }
    server_->handshaking_--;
    // From here on the hub's proof, keep-alive and idle times decide how long a silent client may
    // stay.
    stream_.next_layer().expires_never();
    auto id = server_->hub_.open(server_->clock_.nowMicros());
    // The hub is full. No id exists, so the socket is closed here and the session ends with its
    // last handler, without an entry in sessions_.
    if (!id) {
      closed_ = true;
      beast::error_code ignored;
      stream_.next_layer().socket().close(ignored);
      return;
    }
    id_ = *id;
    // Must come before pump(): open() has already queued the challenge, and pump() skips actions
    // whose id has no session.
    server_->sessions_[id_] = shared_from_this();
    // Bytes read past the request belong to the framed protocol.
    if (buffer_.size() > 0) {
      const auto data = buffer_.data();
      server_->hub_.receive(id_, {static_cast<const uint8_t*>(data.data()), data.size()},
                            server_->clock_.nowMicros());
      buffer_.consume(buffer_.size());
    }
    server_->pump();
    readNext();
  }

  // Touches neither the hub nor sessions_, as the session has not been entered in either yet.
  void failHandshake() {
    server_->handshaking_--;
    server_->stats_.handshakesFailed++;
    closed_ = true;
    beast::error_code ignored;
    stream_.next_layer().socket().close(ignored);
  }

  // Keeps one read pending: the next starts after the hub has taken the bytes, so readBuffer_ is
  // not overwritten while in use.
  void readNext() {
    if (closed_) {
      return;
    }
    stream_.async_read_some(asio::buffer(readBuffer_), [self = shared_from_this()](beast::error_code ec, size_t n) {
      if (self->closed_) {
        return;
      }
      if (ec) {
        // Order matters: closed() queues "peer gone" frames for other clients, shutdown() takes
        // this session out of the map, and pump() then delivers to those that remain.
        self->server_->hub_.closed(self->id_);
        self->shutdown();
        self->server_->pump();
        return;
      }
      // While a refusal is being flushed the hub has already dropped this id, and it ignores bytes
      // for an unknown one.
      self->server_->hub_.receive(self->id_, {self->readBuffer_.data(), n}, self->server_->clock_.nowMicros());
      self->server_->pump();
      self->readNext();
    });
  }

  // Keeps one write pending, so frames leave whole and in order. The frame stays at the front of
  // queue_ while it is written; appending to a deque does not move its elements.
  void writeNext() {
    if (writing_ || queue_.empty() || closed_) {
      return;
    }
    writing_ = true;
    asio::async_write(stream_, asio::buffer(queue_.front()),
                      [self = shared_from_this()](beast::error_code ec, size_t n) {
                        self->writing_ = false;
                        // shutdown() has emptied the queue and settled the counters by now, so
                        // there is no front element to remove.
                        if (self->closed_) {
                          return;
                        }
                        if (ec) {
                          self->server_->hub_.closed(self->id_);
                          self->shutdown();
                          self->server_->pump();
                          return;
                        }
                        self->removeBuffered(self->queue_.front().size());
                        self->queue_.pop_front();
                        // async_write reports success once the whole frame is written, so the hub
                        // gets back what write() added: a 1,000-byte frame raises its queued count
                        // by 1,000 and lowers it by 1,000 here.
                        self->server_->hub_.sent(self->id_, n);
                        if (self->closing_ && self->queue_.empty()) {
                          // The hub is not told, because it dropped this client when it asked for
                          // the close.
                          self->shutdown();
                          return;
                        }
                        self->writeNext();
                      });
  }

  // Runs its body once. Queued frames are taken off the shared byte count before they are
  // discarded, and erasing the map entry may release a reference to this session, so callers hold
  // one of their own.
  void shutdown() {
    if (closed_) {
      return;
    }
    closed_ = true;
    for (const auto& bytes : queue_) {
      removeBuffered(bytes.size());
    }
    queue_.clear();
    beast::error_code ignored;
    stream_.next_layer().socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.next_layer().socket().close(ignored);
    server_->sessions_.erase(id_);
  }

  void addBuffered(size_t n) {
    auto& s = server_->stats_;
    s.writeBufferedBytes += n;
    s.peakWriteBufferedBytes = std::max(s.peakWriteBufferedBytes, s.writeBufferedBytes);
  }
  void removeBuffered(size_t n) { server_->stats_.writeBufferedBytes -= n; }

  std::shared_ptr<Impl> server_;
  beast::ssl_stream<beast::tcp_stream> stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  std::optional<http::response<http::empty_body>> response_;
  std::array<uint8_t, 16 * 1024> readBuffer_{};
  std::deque<base::Bytes> queue_;
  RelayHub::ClientId id_ = 0;
  bool writing_ = false;
  bool closing_ = false;
  bool closed_ = false;
};

// Loads the certificate and key before binding a port, and starts the receive and accept loops
// after the last step that can fail, so a failed open leaves no handler holding Impl.
std::expected<void, std::string> RelayServer::Impl::open() {
  beast::error_code ec;
  SSL_CTX_set_min_proto_version(ssl_.native_handle(), TLS1_3_VERSION);
  ssl_.use_certificate_chain_file(config_.certificateFile, ec);
  if (ec) {
    return std::unexpected("cannot load certificate " + config_.certificateFile + ": " + ec.message());
  }
  ssl_.use_private_key_file(config_.privateKeyFile, asio::ssl::context::pem, ec);
  if (ec) {
    return std::unexpected("cannot load private key " + config_.privateKeyFile + ": " + ec.message());
  }
  const auto address = asio::ip::make_address(config_.listenAddress, ec);
  if (ec) {
    return std::unexpected("not a numeric listen address: " + config_.listenAddress);
  }
  const tcp::endpoint local(address, config_.httpsPort);
  acceptor_.open(local.protocol(), ec);
  if (!ec) {
    acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    if (address.is_v6()) {
      // Lets an IPv6 wildcard address such as "::" take IPv4 connections too.
      acceptor_.set_option(asio::ip::v6_only(false), ec);
    }
    acceptor_.bind(local, ec);
  }
  if (!ec) {
    acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  }
  if (ec) {
    return std::unexpected("cannot listen on " + config_.listenAddress + " port " +
                           std::to_string(config_.httpsPort) + ": " + ec.message());
  }
  // Read back from the socket, since a configured port of 0 lets the system choose one.
  boundHttps_ = acceptor_.local_endpoint().port();
  if (config_.probePort) {
    const asio::ip::udp::endpoint udpLocal(address, *config_.probePort);
    probe_.open(udpLocal.protocol(), ec);
    if (!ec && address.is_v6()) {
      probe_.set_option(asio::ip::v6_only(false), ec);
    }
    if (!ec) {
      probe_.bind(udpLocal, ec);
    }
    if (ec) {
      return std::unexpected("cannot bind the probe port " + std::to_string(*config_.probePort) + ": " +
                             ec.message());
    }
    // Answers are sent synchronously in the receive handler; with a full send buffer, send_to()
    // then returns an error and that answer is lost, rather than stalling every connection.
    probe_.non_blocking(true, ec);
    boundProbe_ = probe_.local_endpoint().port();
    receiveProbe();
  }
  accept();
  return {};
}

void RelayServer::Impl::accept() {
  acceptor_.async_accept([self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
    if (self->stopped_) {
      return;
    }
    if (!ec) {
      // start() raises handshaking_ before the next accept is issued, so the count is current.
      // With a limit of 2 and two handshakes under way, a third socket is closed at once.
      if (self->handshaking_ >= self->config_.maxHandshakes) {
        self->stats_.handshakesRefused++;
        beast::error_code ignored;
        socket.close(ignored);
      } else {
        std::make_shared<Session>(self, std::move(socket))->start();
      }
    }
    self->accept();
  });
}

void RelayServer::Impl::receiveProbe() {
  probe_.async_receive_from(asio::buffer(probeBuffer_), probeFrom_,
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
                              if (self->stopped_) {
                                return;
                              }
                              if (!ec) {
                                // A datagram that does not decode as a request gets no answer.
                                if (auto id = RelayProbe::decodeRequest({self->probeBuffer_.data(), n})) {
                                  const auto answer = RelayProbe::encodeResponse(*id, self->probeFrom_);
                                  beast::error_code sendError;
                                  self->probe_.send_to(asio::buffer(answer), self->probeFrom_, 0, sendError);
                                  if (!sendError) {
                                    self->stats_.probesAnswered++;
                                  }
                                }
                              }
                              self->receiveProbe();
                            });
}

// Enqueueing and closing do not call back into the hub here, as Asio runs completion handlers
// later and not inside the call that starts an operation. One pass over the actions is therefore
// enough.
void RelayServer::Impl::pump() {
  for (auto& action : hub_.takeActions()) {
    auto it = sessions_.find(action.client);
    // The connection ended before its actions were carried out, for example with writes queued
    // ahead of its closing.
    if (it == sessions_.end()) {
      continue;
    }
    if (action.kind == RelayHub::Action::Kind::write) {
      it->second->enqueue(std::move(action.bytes));
    } else {
      // Copied: closing may erase the map entry.
      auto session = it->second;
      session->close(action.flush);
    }
  }
  // Any frame, new client or departure may have moved the earliest deadline.
  armTimer();
}

void RelayServer::Impl::armTimer() {
  const auto deadline = hub_.nextDeadline();
  if (!deadline || stopped_) {
    timer_.cancel();
    return;
  }
  const uint64_t now = clock_.nowMicros();
  // A deadline of 5,000,000 at time 4,200,000 waits 800 ms; one already past waits 0, where the
  // unsigned subtraction would wrap to a huge value. Setting the expiry cancels the earlier wait,
  // whose handler returns on its error.
  timer_.expires_after(std::chrono::microseconds(*deadline > now ? *deadline - now : 0));
  // Held weakly, so a pending wait does not keep the server alive.
  timer_.async_wait([weak = weak_from_this()](beast::error_code ec) {
    auto self = weak.lock();
    if (ec || !self || self->stopped_) {
      return;
    }
    self->hub_.handleTimeout(self->clock_.nowMicros());
    self->pump();
  });
}

void RelayServer::Impl::stop() {
  if (stopped_) {
    return;
  }
  // Set before the sockets are closed, because the cancelled accept and probe handlers test it to
  // decide whether to start again.
  stopped_ = true;
  beast::error_code ignored;
  acceptor_.close(ignored);
  probe_.close(ignored);
  timer_.cancel();
  // Moved out first, because close() erases from sessions_ and would otherwise change the map
  // under this loop. Frames still queued are discarded.
  auto sessions = std::move(sessions_);
  sessions_.clear();
  for (auto& [id, session] : sessions) {
    session->close(false);
  }
}

RelayServer::RelayServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

RelayServer::~RelayServer() {
  impl_->stop();
}

std::expected<std::unique_ptr<RelayServer>, std::string> RelayServer::start(asio::io_context& context,
                                                                           Config config,
                                                                           const base::Clock& clock) {
  // Impl has to be owned by a shared_ptr before open() runs, as the loops it starts call
  // shared_from_this().
  auto impl = std::make_shared<Impl>(context, std::move(config), clock);
  if (auto opened = impl->open(); !opened) {
    return std::unexpected(opened.error());
  }
  return std::unique_ptr<RelayServer>(new RelayServer(std::move(impl)));
}

uint16_t RelayServer::httpsPort() const { return impl_->httpsPort(); }
std::optional<uint16_t> RelayServer::probePort() const { return impl_->probePort(); }
RelayServer::Stats RelayServer::stats() const { return impl_->stats(); }
void RelayServer::stop() { impl_->stop(); }

}  // namespace halvern::peer_link::relay
