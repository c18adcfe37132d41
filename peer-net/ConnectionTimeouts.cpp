/*
 * Checks timeouts given in seconds and converts them to whole milliseconds. The conversion runs
 * the check first, so an invalid value never reaches the integer cast.
 */
#include "peer-net/ConnectionTimeouts.hpp"

#include <cmath>

namespace halvern::peer_net {

std::optional<std::string> ConnectionTimeouts::problem() const {
  // Negated comparisons also catch NaN.
  if (!(keepAlive > 0 && keepAlive < maxIdle)) return "keep-alive must be above 0 and below the idle timeout";
  // The largest accepted value rounds to 4294967295 ms, the maximum of an unsigned 32-bit integer.
  // Infinity is refused here too.
  if (!(maxIdle < 4294967.295)) return "idle timeout too long";
  if (pathMaxIdle.has_value() != pathKeepAlive.has_value()) {
    return "path idle timeout and path keep-alive must be set together";
  }
  // Presence was matched above, so pathKeepAlive also holds a value.
  if (pathMaxIdle) {
    if (!(*pathKeepAlive > 0 && *pathKeepAlive < *pathMaxIdle)) {
      return "path keep-alive must be above 0 and below the path idle timeout";
    }
    if (!(*pathMaxIdle <= 15)) return "path idle timeout above the transport's limit of 15 s";
  }
  return std::nullopt;
}

std::optional<ConnectionTimeouts::Milliseconds> ConnectionTimeouts::milliseconds() const {
  if (problem()) return std::nullopt;
  // Rounding keeps a product just below a whole number from losing a millisecond; 2.5 s becomes
  // 2500.
  const auto ms = [](double seconds) { return static_cast<uint64_t>(std::round(seconds * 1000)); };
  Milliseconds out{ms(maxIdle), ms(keepAlive), std::nullopt};
  if (pathMaxIdle) out.path = Milliseconds::Pair{ms(*pathMaxIdle), ms(*pathKeepAlive)};
  return out;
}

}  // namespace halvern::peer_net
