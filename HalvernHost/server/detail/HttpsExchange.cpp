/*
 * Turns a server URL into its parts and carries one request and its reply over a fresh connection.
 * exchange() resolves the host, connects and, for https, runs expectHost() and then the TLS
 * handshake; talk() writes the request and reads the reply on either kind of stream. One StepClock
 * starts with each exchange and is asked again before every step, so time lost early shortens what
 * later steps may take. Socket errors, certificate failures and exceptions caught in exchange()
 * all reach the caller as ServerLinkError values.
 */
#include "HalvernHost/server/detail/HttpsExchange.hpp"

#include <utility>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <memory>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <charconv>

#include <fmt/format.h>

namespace halvern::halvern_host::server::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using Kind = ServerLinkError::Kind;

std::optional<ServerAddress> ServerAddress::parse(std::string_view url) {
  ServerAddress out;
  if (url.starts_with("https://")) {
    url.remove_prefix(8);
  } else if (url.starts_with("http://")) {
    out.secure = false;
    url.remove_prefix(7);
  } else {
    return std::nullopt;
  }
  // An "@" anywhere after the scheme is refused, so user info can't end up in the host; a path
  // holding one fails as well.
  if (url.find_first_of("?#@") != std::string_view::npos) return std::nullopt;
  const size_t slash = url.find('/');
  std::string_view authority = url.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view{} : url.substr(slash);
  while (path.ends_with('/')) path.remove_suffix(1);
  std::string_view port;
  // Brackets keep the colons of an IPv6 address apart from the port's colon: "[::1]:8443" gives
  // host "::1" and port "8443".
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = std::string(authority.substr(1, close - 1));
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return std::nullopt;
      port = rest.substr(1);
    }
  } else {
    const size_t colon = authority.find(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (out.host.empty()) return std::nullopt;
  if (port.empty()) {
    out.port = out.secure ? "443" : "80";
  } else {
    unsigned value = 0;
    // from_chars stops at the first non-digit, so the comparison with the end is what refuses
    // "80x". The port is written back from the number, which turns "0443" into "443" and lets
    // hostHeader() recognise the default by comparing text.
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc{} || end != port.data() + port.size() || value == 0 || value > 65535) return std::nullopt;
    out.port = std::to_string(value);
  }
  out.basePath = escapePath(path);
  return out;
}

bool ServerAddress::isLoopback() const {
  if (host == "localhost") return true;
  boost::system::error_code ec;
  const auto ip = asio::ip::make_address(host, ec);
  return !ec && ip.is_loopback();
}

// Puts back the brackets that parse() removed and leaves out the scheme's default port: host "::1"
// with port "8443" gives "[::1]:8443", while port "443" on https gives "[::1]".
std::string ServerAddress::hostHeader() const {
  const bool v6 = host.find(':') != std::string::npos;
  const std::string h = v6 ? "[" + host + "]" : host;
  const bool defaultPort = port == (secure ? "443" : "80");
  return defaultPort ? h : h + ":" + port;
}

std::string escapePath(std::string_view path) {
  static constexpr std::string_view allowed = "-._~!$&'()*+,;=:@/";
  std::string out;
  for (const char ch : path) {
    // isalnum is undefined for negative values, which a plain char may hold for UTF-8 bytes. Each
    // such byte is escaped by itself, so "é" becomes "%C3%A9".
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || allowed.find(ch) != std::string_view::npos) {
      out += ch;
    } else if (ch == '%') {
      out += ch;  // already an escape (a Mac id segment)
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::expected<asio::ssl::context, ServerLinkError> makeClientContext(const std::string& caFile) {
  asio::ssl::context ctx(asio::ssl::context::tls_client);
  boost::system::error_code ec;
  // Leaves TLS 1.2 and later to be negotiated.
  ctx.set_options(asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                      asio::ssl::context::no_tlsv1_1,
                  ec);
  ctx.set_verify_mode(asio::ssl::verify_peer, ec);
  if (caFile.empty()) {
    ctx.set_default_verify_paths(ec);
  } else {
    ctx.load_verify_file(caFile, ec);
  }
  if (ec) return std::unexpected(ServerLinkError::of(Kind::untrustedServer, "trusted authorities not loadable"));
  return ctx;
}

ServerLinkError transportError(const boost::system::error_code& ec) {
  // beast::tcp_stream reports a passed expires_after() limit with this error, so the limits from
  // StepClock show up here.
  if (ec == beast::error::timeout) return ServerLinkError::of(Kind::transport, "timed out");
  // No network at all, or a connection that dropped under way; a refused or
  // unanswered connection means the server, not the network.
  namespace e = asio::error;
  const bool offline = ec == e::network_down || ec == e::network_unreachable || ec == e::network_reset ||
                       ec == e::connection_reset || ec == e::connection_aborted || ec == e::broken_pipe;
  return ServerLinkError::of(offline ? Kind::offline : Kind::transport, ec.message());
}

// Must run before the handshake, because the name is compared while the certificate is verified.
// The parse error in `ec` only tells a DNS name from an address literal: a literal is matched
// against the certificate's IP entries and gets no SNI, which carries names only.
bool expectHost(SSL* ssl, const std::string& host) {
  boost::system::error_code ec;
  (void)asio::ip::make_address(host, ec);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  // "*.example.com" still matches a host, but a wildcard within a label, such as "w*.example.com",
  // does not.
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (!ec) return X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
  return SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 && X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0) == 1;
}

namespace {

// The time one step may take: the step limit, cut to what the whole
// request has left (at least a millisecond, so the step ends at once).
class StepClock {
 public:
  // The overall deadline counts from construction, so the clock has to be created before the first
  // step.
  explicit StepClock(const ExchangeLimits& limits)
      : step_(limits.timeout), end_(std::chrono::steady_clock::now() + limits.deadline) {}
  // With limits of 15 s and 60 s, a step starting after 50 s gets 10 s; one starting after 61 s
  // gets 1 ms, not a negative duration.
  [[nodiscard]] std::chrono::steady_clock::duration next() const {
    const auto left = end_ - std::chrono::steady_clock::now();
    return std::max<std::chrono::steady_clock::duration>(std::min<std::chrono::steady_clock::duration>(step_, left),
                                                         std::chrono::milliseconds(1));
  }

 private:
  std::chrono::steady_clock::duration step_;
  std::chrono::steady_clock::time_point end_;
};

// Needs a connected stream, with its handshake done if it is TLS. `lowest` is the TCP layer of
// `stream`, where the time limits are set; for plain http both are the same object.
template <typename Stream>
asio::awaitable<std::expected<HttpReply, ServerLinkError>> talk(Stream& stream, beast::tcp_stream& lowest,
                                                                 const ServerAddress& address,
                                                                 const HttpRequest& request, ExchangeLimits limits,
                                                                 const StepClock& clock) {
  boost::system::error_code ec;
  http::request<http::string_body> req;
  req.method_string(request.method);
  req.target(request.target.empty() ? "/" : request.target);
  req.version(11);
  req.set(http::field::host, address.hostHeader());
  if (request.body) {
    req.set(http::field::content_type, "application/json");
    req.body() = *request.body;
  }
  if (request.token) req.set(http::field::authorization, "Bearer " + *request.token);
  req.keep_alive(false);
  // Derives Content-Length from the body, so it has to follow the body's assignment.
  req.prepare_payload();
  lowest.expires_after(clock.next());
  co_await http::async_write(stream, req, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected(transportError(ec));

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(limits.maxBody);
  lowest.expires_after(clock.next());
  co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
  lowest.expires_never();
  // Tested before the category check below, which would otherwise report an oversized body as a
  // bad response, since both errors share the HTTP category.
  if (ec == http::error::body_limit) co_return std::unexpected(ServerLinkError::of(Kind::tooLarge, {}));
  // The remaining HTTP errors mean a reply that could not be parsed. end_of_stream, where the
  // server closed before sending anything, goes on to transportError().
  if (ec && ec.category() == boost::system::error_code(http::error::end_of_stream).category() && ec != http::error::end_of_stream) {
    co_return std::unexpected(ServerLinkError{Kind::failure, {ServerLinkFailure::Case::badResponse, 0, {}}, {}});
  }
  // A server that closes without close_notify after a complete reply is fine.
  if (ec && !(ec == asio::ssl::error::stream_truncated && parser.is_done())) co_return std::unexpected(transportError(ec));
  auto response = parser.release();
  co_return HttpReply{static_cast<int>(response.result_int()), std::move(response.body())};
}

}  // namespace

// The references are used across suspensions, so the caller must keep `address`, `request` and
// `tls` alive until the coroutine finishes.
asio::awaitable<std::expected<HttpReply, ServerLinkError>> exchange(const ServerAddress& address,
                                                                    const HttpRequest& request,
                                                                    asio::ssl::context& tls, ExchangeLimits limits) {
  try {
    if (!address.secure && !(limits.allowPlainLoopback && address.isLoopback())) {
      co_return std::unexpected(ServerLinkError::of(Kind::insecureAddress, "plain http is for loopback development"));
    }
    auto executor = co_await asio::this_coro::executor;
    const StepClock clock(limits);
    boost::system::error_code ec;
    // The resolver is shared with the timer that may cancel it.
    auto resolver = std::make_shared<tcp::resolver>(executor);
    asio::steady_timer resolveLimit(executor, clock.next());
    // Cancelling the timer completes this wait with an error, so the handler leaves the resolver
    // alone once resolving has ended.
    resolveLimit.async_wait([resolver](const boost::system::error_code& e) {
      if (!e) resolver->cancel();
    });
    const auto endpoints =
        co_await resolver->async_resolve(address.host, address.port, asio::redirect_error(asio::use_awaitable, ec));
    resolveLimit.cancel();
    // The timer above is what cancels the resolver, so an aborted lookup is reported as a timeout.
    if (ec == asio::error::operation_aborted) co_return std::unexpected(ServerLinkError::of(Kind::transport, "timed out"));
    if (ec) co_return std::unexpected(transportError(ec));
    beast::tcp_stream tcpStream(executor);
    tcpStream.expires_after(clock.next());
    co_await tcpStream.async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::unexpected(transportError(ec));
    if (!address.secure) co_return co_await talk(tcpStream, tcpStream, address, request, limits, clock);

    beast::ssl_stream<beast::tcp_stream> stream(std::move(tcpStream), tls);
    if (!expectHost(stream.native_handle(), address.host)) {
      co_return std::unexpected(ServerLinkError::of(Kind::untrustedServer, "host name not settable"));
    }
    beast::get_lowest_layer(stream).expires_after(clock.next());
    co_await stream.async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      // Tells a rejected certificate from a network fault: if verification recorded no error, the
      // handshake failed for another reason and `ec` describes it.
      const long verify = SSL_get_verify_result(stream.native_handle());
      if (verify != X509_V_OK) {
        co_return std::unexpected(ServerLinkError::of(Kind::untrustedServer, X509_verify_cert_error_string(verify)));
      }
      co_return std::unexpected(transportError(ec));
    }
    auto reply = co_await talk(stream, beast::get_lowest_layer(stream), address, request, limits, clock);
    // Closes the socket without a TLS shutdown. Its error goes into `ec`, which is not read again,
    // so a failed close can't replace the reply.
    beast::get_lowest_layer(stream).socket().close(ec);
    co_return reply;
  } catch (const std::exception& e) {
    co_return std::unexpected(ServerLinkError::of(Kind::transport, e.what()));
  }
}

}  // namespace halvern::halvern_host::server::detail
