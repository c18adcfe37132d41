/*
 * Turns the ICE server URLs of the network settings into numeric address texts. resolve() takes
 * each URL through parse(), the allowlist and the resolver it is given, then files the addresses
 * under STUN or TURN; a URL that fails a step is skipped and the others go on. systemResolve() is
 * a look-up that fits the resolver's shape once its executor is bound, and refreshDelay() turns
 * the settings' lifetime into a wait.
 */
#include "HalvernHost/server/IceServers.hpp"

#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <netdb.h>
#include <sys/socket.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace halvern::halvern_host::server::IceServers {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Letters and numbers of any script, ".", "-" and ":"; valid UTF-8 only.
bool isHostText(std::string_view host) {
  if (host.empty()) return false;
  const auto* s = reinterpret_cast<const uint8_t*>(host.data());
  const int32_t length = static_cast<int32_t>(host.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    // U8_NEXT moves i past one whole character and gives a negative c for malformed UTF-8.
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
    // The colon is let through for IPv6 hosts, which parse() hands over with their brackets
    // removed.
    if (c == '.' || c == '-' || c == ':') continue;
    if ((U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) == 0) return false;
  }
  return true;
}

// Takes an optional plus sign and decimal digits worth 1 to 65535: "+03478" gives 3478, while "",
// "+", "0" and "65536" give none.
std::optional<uint16_t> portOf(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Leading zeros are fine: skip them so from_chars sees the value.
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reports a number beyond 32 bits as an error, so a long run of digits is refused and
  // does not wrap round.
  if (ec != std::errc{} || end != text.data() + text.size() || value == 0 || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

}  // namespace

// For "TURN:host:5000?transport=UDP" the scheme and the query are lowered, the path is
// "host:5000", and the result is turn, "host", 5000. The host keeps its case.
std::optional<Location> parse(std::string_view url) {
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string scheme = lower(url.substr(0, colon));
  Location out;
  if (scheme == "stun") {
    out.scheme = Scheme::stun;
  } else if (scheme == "turn") {
    out.scheme = Scheme::turn;
  } else {
    return std::nullopt;
  }
  std::string_view rest = url.substr(colon + 1);
  std::string_view path = rest;
  std::string query;
  if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    path = rest.substr(0, q);
    query = lower(rest.substr(q + 1));
  }
  std::string_view items = query;
  while (!items.empty()) {
    const size_t amp = items.find('&');
    const std::string_view item = items.substr(0, amp);
    items = amp == std::string_view::npos ? std::string_view{} : items.substr(amp + 1);
    if (item.empty()) continue;
    // Pieces split at the first "="; empty pieces are skipped.
    const size_t eq = item.find('=');
    std::vector<std::string_view> pieces;
    for (std::string_view p : {item.substr(0, eq), eq == std::string_view::npos ? std::string_view{} : item.substr(eq + 1)}) {
      if (!p.empty()) pieces.push_back(p);
    }
    // Only a transport other than udp refuses the URL here; other parameters are ignored, and
    // "transport=" yields a single piece and passes.
    if (pieces.size() >= 2 && pieces[0] == "transport" && pieces[1] != "udp") return std::nullopt;
  }
  // A stun URL may carry no query text, though a bare trailing "?" leaves the query empty and
  // passes.
  if (out.scheme == Scheme::stun && !query.empty()) return std::nullopt;

  std::optional<std::string_view> portText;
  if (path.starts_with('[')) {
    const size_t close = path.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // For "[::1]:5000" the closing bracket is at 4, so the host is "::1" and ":5000" remains for
    // the port.
    out.host = std::string(path.substr(1, close - 1));
    const std::string_view after = path.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      portText = after.substr(1);
    }
  } else {
    const size_t first = path.find(':');
    if (first == std::string_view::npos) {
      out.host = std::string(path);
    } else {
      // A second colon outside brackets would leave it unclear where the host ends, so IPv6
      // without brackets is refused.
      if (path.find(':', first + 1) != std::string_view::npos) return std::nullopt;
      out.host = std::string(path.substr(0, first));
      portText = path.substr(first + 1);
    }
  }
  if (!isHostText(out.host)) return std::nullopt;
  // No port text keeps the default 3478, but an empty one, as in "stun:host:", fails in portOf()
  // and refuses the URL.
  if (portText) {
    const auto port = portOf(*portText);
    if (!port) return std::nullopt;
    out.port = *port;
  }
  return out;
}

std::string address(std::string_view host, uint16_t port) {
  const std::string h = host.find(':') != std::string_view::npos ? "[" + std::string(host) + "]" : std::string(host);
  return h + ":" + std::to_string(port);
}

// The parameters are taken by value so that the coroutine frame owns them across its suspensions;
// the loops hold references into settings while a look-up is awaited.
boost::asio::awaitable<Resolved> resolve(NetworkSettings settings, RelayAllowlist allowlist, Resolver resolver) {
  Resolved out;
  for (const NetworkSettings::IceServer& server : settings.iceServers) {
    for (const std::string& url : server.urls) {
      const auto location = parse(url);
      // The allowlist is asked before the look-up, so a host it does not allow is never resolved.
      if (!location || !allowlist.allows(location->host)) continue;
      const std::vector<std::string> addresses = co_await resolver(location->host);
      const auto v4 = std::find_if(addresses.begin(), addresses.end(),
                                   [](const std::string& a) { return a.find(':') == std::string::npos; });
      const auto v6 = std::find_if(addresses.begin(), addresses.end(),
                                   [](const std::string& a) { return a.find(':') != std::string::npos; });
      if (location->scheme == Scheme::stun) {
        // A STUN URL adds up to two entries, its first IPv4 and its first IPv6 address, in that
        // order.
        for (const auto it : {v4, v6}) {
          if (it == addresses.end()) continue;
          std::string text = address(*it, location->port);
          if (std::find(out.stun.begin(), out.stun.end(), text) == out.stun.end()) out.stun.push_back(std::move(text));
        }
        continue;
      }
      if (!server.username || server.username->empty() || !server.credential || server.credential->empty()) continue;
      // A TURN URL adds one entry at most, with IPv6 used only if the host has no IPv4 address.
      const auto chosen = v4 != addresses.end() ? v4 : v6;
      if (chosen == addresses.end()) continue;
      TurnServer turn{address(*chosen, location->port), *server.username, *server.credential};
      // Equality covers address, username and credential, so one address with two logins stays as
      // two entries.
      if (std::find(out.turn.begin(), out.turn.end(), turn) == out.turn.end()) out.turn.push_back(std::move(turn));
    }
  }
  co_return out;
}

double refreshDelay(std::optional<int64_t> ttl) {
  if (!ttl || *ttl < 1) return 900;
  const double half = static_cast<double>(*ttl) / 2;
  // Half the lifetime, kept within 60 to 1800 s: a ttl of 600 gives 300, 100 gives 60 and 7200
  // gives 1800.
  return std::clamp(half, 60.0, 1800.0);
}

boost::asio::awaitable<std::vector<std::string>> systemResolve(std::string host, boost::asio::any_io_executor blocking) {
  // Hop onto the blocking pool for the look-up and back afterwards; one
  // coroutine frame throughout.
  const auto home = co_await boost::asio::this_coro::executor;
  co_await boost::asio::post(blocking, boost::asio::use_awaitable);
  std::vector<std::string> out;
  addrinfo hints{};
  // Naming one socket type keeps getaddrinfo from listing each address once per type.
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_family = AF_UNSPEC;
  addrinfo* answers = nullptr;
  // A failed look-up leaves the list empty, which resolve() treats as a URL with nothing to add.
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &answers) == 0 && answers != nullptr) {
    for (const addrinfo* a = answers; a != nullptr; a = a->ai_next) {
      char text[1025];
      if (::getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) continue;
      std::string numeric(text);
      // Cuts the zone, so "fe80::1%en0" becomes "fe80::1", and answers that differ only in zone
      // merge below. Without a "%" the whole text stays.
      numeric = numeric.substr(0, numeric.find('%'));
      if (std::find(out.begin(), out.end(), numeric) == out.end()) out.push_back(std::move(numeric));
    }
    ::freeaddrinfo(answers);
  }
  co_await boost::asio::post(home, boost::asio::use_awaitable);
  co_return out;
}

}  // namespace halvern::halvern_host::server::IceServers
