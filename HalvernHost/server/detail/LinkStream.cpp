// The two WebSocket streams of the server link, one template over the layer
// beneath the WebSocket.
#include "HalvernHost/server/detail/LinkStream.hpp"

#include <utility>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <type_traits>

#include "HalvernHost/server/detail/HttpsExchange.hpp"

namespace halvern::halvern_host::server::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Error = boost::system::error_code;

namespace {

using SecureWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;
using PlainWs = websocket::stream<beast::tcp_stream>;

// Calls go in order: connect tcp(), secure(), configure(), handshake(), then reads and writes
// until close(). configure() must precede handshake(), since the token travels in the upgrade
// request. I/O errors come back as error codes instead of exceptions.
template <class Ws>
class WsLinkStream final : public LinkStream {
 public:
  template <class... Args>
  explicit WsLinkStream(Args&&... args) : ws_(std::forward<Args>(args)...) {}

  beast::tcp_stream& tcp() override { return beast::get_lowest_layer(ws_); }

  asio::awaitable<Error> secure(std::string host) override {
    Error ec;
    // The check must be made at compile time: beneath PlainWs lies a tcp_stream, which has no
    // native_handle(), so this branch would not compile for it. Without TLS the empty `ec` reports
    // success.
    if constexpr (std::is_same_v<Ws, SecureWs>) {
      if (!detail::expectHost(ws_.next_layer().native_handle(), host)) {
        co_return asio::error::make_error_code(asio::error::invalid_argument);
      }
      co_await ws_.next_layer().async_handshake(asio::ssl::stream_base::client,
                                                asio::redirect_error(asio::use_awaitable, ec));
    }
    co_return ec;
  }

  long verifyResult() override {
    if constexpr (std::is_same_v<Ws, SecureWs>) {
      return SSL_get_verify_result(ws_.next_layer().native_handle());
    } else {
      return X509_V_OK;
    }
  }

  void configure(const websocket::stream_base::timeout& timeouts, std::string token, size_t maxMessageBytes,
                 OnControl onControl) override {
    ws_.set_option(timeouts);
    // Stored in the stream and run on the upgrade request when handshake() is called, so the token
    // is moved in to outlive this call.
    ws_.set_option(websocket::stream_base::decorator([token = std::move(token)](websocket::request_type& req) {
      req.erase(beast::http::field::user_agent);
      req.set(beast::http::field::authorization, "Bearer " + token);
    }));
    // A longer message makes read() fail instead of filling memory.
    ws_.read_message_max(maxMessageBytes);
    ws_.control_callback(
        [onControl = std::move(onControl)](websocket::frame_type kind, beast::string_view) { onControl(kind); });
  }

  asio::awaitable<Error> handshake(websocket::response_type& response, std::string host,
                                   std::string target) override {
    Error ec;
    co_await ws_.async_handshake(response, host, target, asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
  }

  // Appends to `buffer`, so bytes of an earlier message stay in front unless the caller consumes
  // them.
  asio::awaitable<Error> read(beast::flat_buffer& buffer) override {
    Error ec;
    co_await ws_.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
  }

  // `text` is taken by value because asio::buffer only points at its bytes; the coroutine's frame
  // keeps them alive until the write completes.
  asio::awaitable<Error> write(std::string text) override {
    Error ec;
    ws_.text(true);
    co_await ws_.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
  }

  asio::awaitable<Error> ping() override {
    Error ec;
    co_await ws_.async_ping({}, asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
  }

  asio::awaitable<void> close() override {
    Error ec;
    // A stream whose handshake never finished, or that is already closed, has no peer to send a
    // close frame to, so only the TCP connection is closed. An error from the closing handshake is
    // dropped for the same end.
    if (ws_.is_open()) {
      co_await ws_.async_close(websocket::close_reason(websocket::close_code::going_away),
                               asio::redirect_error(asio::use_awaitable, ec));
    }
    tcp().close();
  }

 private:
  Ws ws_;
};

}  // namespace

// Both arguments pass through the WebSocket layer to the TLS stream, which hands the executor on
// to its TCP stream.
std::unique_ptr<LinkStream> secureLinkStream(const asio::any_io_executor& executor, asio::ssl::context& tls) {
  return std::make_unique<WsLinkStream<SecureWs>>(executor, tls);
}

std::unique_ptr<LinkStream> plainLinkStream(const asio::any_io_executor& executor) {
  return std::make_unique<WsLinkStream<PlainWs>>(executor);
}

}  // namespace halvern::halvern_host::server::detail
