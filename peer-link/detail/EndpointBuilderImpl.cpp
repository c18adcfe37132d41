/*
 * Checks what a bind preset asks for and passes it on to the endpoint, turning milliseconds into
 * microseconds. Timeout values out of range and unreadable addresses come back as invalidArgument
 * errors before the endpoint is touched. Addresses are bound at once, and the family of each is
 * remembered so that the endpoint knows which default sockets are still needed.
 */
#include "peer-link/detail/EndpointBuilderImpl.hpp"

#include <string>

#include "base/SocketAddress.hpp"
#include "peer-link/detail/EndpointCore.hpp"

namespace halvern::peer_link::detail {
namespace {

std::unexpected<PeerLinkError> refused(std::string why) {
  return peerLinkFailure(PeerLinkError::Kind::invalidArgument, std::move(why));
}

}  // namespace

PeerLinkResult<void> EndpointBuilderImpl::setTimeouts(uint64_t maxIdleMillis,
                                                      uint64_t keepAliveMillis) {
  // This also rules out an idle timeout of 0, since no keep-alive is both above and below 0.
  if (keepAliveMillis == 0 || keepAliveMillis >= maxIdleMillis) {
    return refused("keep-alive must be above 0 and below the idle timeout");
  }
  // The bound also keeps the multiplication by 1000 well inside 64 bits; 30000 ms is passed on as
  // 30,000,000 µs.
  if (maxIdleMillis > 0xffffffffull) return refused("idle timeout above 2^32-1 ms");
  endpoint_.setTimeouts(maxIdleMillis * 1000, keepAliveMillis * 1000);
  return {};
}

PeerLinkResult<void> EndpointBuilderImpl::setTimeouts(uint64_t maxIdleMillis,
                                                      uint64_t keepAliveMillis,
                                                      uint64_t pathMaxIdleMillis,
                                                      uint64_t pathKeepAliveMillis) {
  if (pathMaxIdleMillis > kPeerLinkPathIdleLimitMillis) {
    return refused("path idle timeout above the limit of 15 s");
  }
  if (pathKeepAliveMillis == 0 || pathKeepAliveMillis >= pathMaxIdleMillis) {
    return refused("path keep-alive must be above 0 and below the path idle timeout");
  }
  // With one direct path per connection, the path's timeouts are those of
  // the connection; they are checked here so presets get the same answers
  // once several paths exist.
  return setTimeouts(maxIdleMillis, keepAliveMillis);
}

PeerLinkResult<void> EndpointBuilderImpl::bindAddress(std::string_view address) {
  auto parsed = parseSocketAddress(address);
  if (!parsed) return peerLinkFailure(PeerLinkError::Kind::invalidArgument, parsed.error().message);
  // A failed bind returns before the family is marked, so the endpoint still tries its default
  // socket for that family.
  if (auto bound = endpoint_.bindSocket(*parsed); !bound) return bound;
  (parsed->address().is_v6() ? boundV6_ : boundV4_) = true;
  return {};
}

}  // namespace halvern::peer_link::detail
