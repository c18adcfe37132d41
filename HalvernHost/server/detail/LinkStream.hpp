#pragma once

// The WebSocket of one server-link connection: over TLS, or over plain TCP
// for a loopback server of a development build (the caller decides which).

#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>

#include <functional>
#include <memory>
#include <string>

namespace halvern::halvern_host::server::detail {

// The WebSocket of one connection: over TLS, or over plain TCP for a
// loopback server of a development build. Used on one strand only.
class LinkStream {
 public:
  using Error = boost::system::error_code;
  using Awaitable = boost::asio::awaitable<Error>;

  virtual ~LinkStream() = default;
  virtual boost::beast::tcp_stream& tcp() = 0;
  // TLS: the host name check and the handshake; plain: nothing.
  virtual Awaitable secure(std::string host) = 0;
  // The certificate check's result (X509_V_OK without TLS).
  [[nodiscard]] virtual long verifyResult() = 0;
  // `onControl` is called from within read() for each control frame.
  using OnControl = std::function<void(boost::beast::websocket::frame_type)>;
  virtual void configure(const boost::beast::websocket::stream_base::timeout& timeouts, std::string token,
                         size_t maxMessageBytes, OnControl onControl) = 0;
  virtual Awaitable handshake(boost::beast::websocket::response_type& response, std::string host,
                              std::string target) = 0;
  virtual Awaitable read(boost::beast::flat_buffer& buffer) = 0;
  virtual Awaitable write(std::string text) = 0;
  virtual Awaitable ping() = 0;
  // Close code 1001, no reason text, then the TCP connection.
  virtual boost::asio::awaitable<void> close() = 0;
};

// Both over the TCP stream of `executor` (a strand); the secure one checks
// the server's certificate with `tls` and its host name.
[[nodiscard]] std::unique_ptr<LinkStream> secureLinkStream(const boost::asio::any_io_executor& executor,
                                                           boost::asio::ssl::context& tls);
[[nodiscard]] std::unique_ptr<LinkStream> plainLinkStream(const boost::asio::any_io_executor& executor);

}  // namespace halvern::halvern_host::server::detail
