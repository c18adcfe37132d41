#pragma once

// One HTTP/1.1 exchange with the account server, over TLS that we verify
// ourselves (chain against the configured authorities, validity, host name
// or IP address) with SNI, and with a cap on the reply body. Plain http is
// taken only for a loopback host and only when the caller allows it.

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "HalvernHost/server/ServerLinkError.hpp"

struct ssl_st;

namespace halvern::halvern_host::server::detail {

// The parts of a base address that the link uses.
struct ServerAddress {
  bool secure = true;    // https / wss
  std::string host;      // without brackets
  std::string port;      // decimal text
  std::string basePath;  // "" or "/prefix", never ending in "/"

  // Only "https://" and "http://" with a host; no query or fragment.
  [[nodiscard]] static std::optional<ServerAddress> parse(std::string_view url);
  [[nodiscard]] bool isLoopback() const;
  // The Host header's value.
  [[nodiscard]] std::string hostHeader() const;
};

struct HttpRequest {
  std::string method;
  std::string target;  // base path and escaped API path
  std::optional<std::string> body;
  std::optional<std::string> token;
};

struct HttpReply {
  int status = 0;
  std::string body;
};

struct ExchangeLimits {
  // Each step (resolve, connect, TLS handshake, writing the request,
  // reading the reply) within `timeout`, all of them within `deadline`.
  std::chrono::milliseconds timeout{15000};
  std::chrono::milliseconds deadline{60000};
  size_t maxBody = 1 << 20;
  bool allowPlainLoopback = false;  // development builds only
};

// `tls` must be a client context with peer verification and the trusted
// authorities set up (see makeClientContext); it outlives the exchange.
[[nodiscard]] boost::asio::awaitable<std::expected<HttpReply, ServerLinkError>> exchange(
    const ServerAddress& address, const HttpRequest& request, boost::asio::ssl::context& tls, ExchangeLimits limits);

// A TLS client context trusting the PEM authorities in `caFile`, or the
// system store when it is empty. Fails when the file cannot be loaded.
[[nodiscard]] std::expected<boost::asio::ssl::context, ServerLinkError> makeClientContext(const std::string& caFile);

// A socket or stream error as the link reports it: `offline` when the host
// has no network or the connection dropped under way, else `transport`.
[[nodiscard]] ServerLinkError transportError(const boost::system::error_code& ec);

// Sets SNI (for DNS names) and the name or address the server's certificate
// must carry on a client connection; false when OpenSSL refuses either.
[[nodiscard]] bool expectHost(ssl_st* ssl, const std::string& host);

// Escapes what a URL path may not hold; "/" and "%" (escapes made by the
// caller) stay.
[[nodiscard]] std::string escapePath(std::string_view path);

}  // namespace halvern::halvern_host::server::detail
