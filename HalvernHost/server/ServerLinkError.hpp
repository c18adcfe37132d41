#pragma once

#include <string>

namespace halvern::halvern_host::server {

// The failure of the HTTP layer proper: the server answered, but not well.
struct ServerLinkFailure {
  enum class Case { http, badResponse };
  Case kind = Case::badResponse;
  int status = 0;    // http only
  std::string body;  // http only: the reply's first 200 bytes as UTF-8, bad sequences as U+FFFD
  bool operator==(const ServerLinkFailure&) const = default;
};

// Everything an HTTP call of the server link can fail with. `failure` is the
// server's own refusal; the other kinds never reached a usable answer.
struct ServerLinkError {
  enum class Kind {
    failure,          // see `failure`
    transport,        // resolve, connect, read or write failed, or timed out
    offline,          // no network to reach the server on, or the connection was lost under way
    untrustedServer,  // the TLS chain, validity or host name did not check out
    insecureAddress,  // plain http to a host that is not loopback, or outside a development build
    encoding,         // the request body could not be written as JSON
    decoding,         // the 2xx reply was not the JSON the call expects
    tooLarge,         // the reply body passed the size cap
  };
  Kind kind = Kind::transport;
  ServerLinkFailure failure;  // kind == failure only
  std::string detail;         // a short reason of ours; never quotes the reply

  [[nodiscard]] static ServerLinkError http(int status, std::string body) {
    return {Kind::failure, {ServerLinkFailure::Case::http, status, std::move(body)}, {}};
  }
  [[nodiscard]] static ServerLinkError of(Kind kind, std::string detail) { return {kind, {}, std::move(detail)}; }
  [[nodiscard]] bool isHttp(int status) const {
    return kind == Kind::failure && failure.kind == ServerLinkFailure::Case::http && failure.status == status;
  }
  [[nodiscard]] std::string describe() const;
  bool operator==(const ServerLinkError&) const = default;
};

// The first `limit` bytes of a reply as text, with every invalid or cut
// UTF-8 sequence replaced by U+FFFD.
[[nodiscard]] std::string replyPrefixText(std::string_view body, size_t limit = 200);

}  // namespace halvern::halvern_host::server
