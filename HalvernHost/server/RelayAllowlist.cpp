/*
 * Picks the relay URLs that may be used by taking the host out of each URL text and matching it
 * against a list of lower-case domains. filter() joins these two steps, and endpointRelays() adds
 * the removal of repeats and the fallback to the built-in relays. The shared list is made once
 * from a compile-time domain. A URL whose host cannot be read is left out without an error.
 */
#include "HalvernHost/server/RelayAllowlist.hpp"

#include <algorithm>
#include <cctype>
#include <optional>

#ifndef HALVERN_RELAY_DOMAIN
#define HALVERN_RELAY_DOMAIN ""
#endif

namespace halvern::halvern_host::server {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast matters: std::tolower is undefined for negative char values, which bytes above 127
  // can be.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The host of a URL text in its escaped form: after "scheme://", before
// the path, query, fragment or port; none when there is no such host.
std::optional<std::string> urlHost(std::string_view url) {
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (size_t i = 0; i < colon; ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    // A scheme starts with a letter; digits, plus, minus and dot may only follow it.
    if (!(std::isalnum(c) || ((c == '+' || c == '-' || c == '.') && i > 0)) || !std::isalpha(static_cast<unsigned char>(url[0]))) {
      return std::nullopt;
    }
  }
  std::string_view rest = url.substr(colon + 1);
  // Forms without the two slashes, such as "stun:a.b", have no host here and are dropped by
  // filter().
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host;
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // The brackets stay on, as the colons inside them do not start a port; allows() takes them
    // off.
    host = authority.substr(0, close + 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  if (host.empty() || host.find_first_of(" \t\r\n<>\"{}|\\^`") != std::string_view::npos) return std::nullopt;
  return std::string(host);
}

}  // namespace

RelayAllowlist::RelayAllowlist(std::vector<std::string> d, bool local) : allowsLocal(local) {
  for (const std::string& domain : d) domains.push_back(lower(domain));
}

const RelayAllowlist& RelayAllowlist::production() {
  static const RelayAllowlist list = [] {
    const std::string domain = HALVERN_RELAY_DOMAIN;
    return RelayAllowlist(domain.empty() ? std::vector<std::string>{} : std::vector<std::string>{domain}, false);
  }();
  return list;
}

// The argument has no effect: every server host gets the production list.
const RelayAllowlist& RelayAllowlist::current(std::string_view) { return production(); }

bool RelayAllowlist::allows(std::string_view hostText) const {
  std::string host = lower(hostText);
  if (host.ends_with('.')) host.pop_back();
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (allowsLocal && (host == "localhost" || host.ends_with(".localhost") || host == "::1" || host.starts_with("127."))) {
    return true;
  }
  return std::any_of(domains.begin(), domains.end(), [&](const std::string& d) {
    // The byte before the suffix must be a dot. For domain "a.b", host "x.a.b" has one at 5 - 3 -
    // 1 = 1 and passes, while "xa.b" has 'x' at 0 and fails.
    return !d.empty() && (host == d || (host.size() > d.size() && host.ends_with(d) && host[host.size() - d.size() - 1] == '.'));
  });
}

std::vector<std::string> RelayAllowlist::filter(const std::vector<std::string>& relays) const {
  std::vector<std::string> out;
  for (const std::string& relay : relays) {
    const auto host = urlHost(relay);
    if (host && allows(*host)) out.push_back(relay);
  }
  return out;
}

std::vector<std::string> RelayAllowlist::endpointRelays(const std::vector<std::string>& from,
                                                        const std::vector<std::string>& builtIn) const {
  std::vector<std::string> out;
  for (std::string& relay : filter(from)) {
    // Repeats are found by exact text, so two spellings of one URL both stay; the first position
    // is kept.
    if (std::find(out.begin(), out.end(), relay) == out.end()) out.push_back(std::move(relay));
  }
  return out.empty() ? builtIn : out;
}

}  // namespace halvern::halvern_host::server
