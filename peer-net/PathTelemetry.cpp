/*
 * Condenses a path list and the connection's counters into one record, then renders that record as
 * a summary, a log line or JSON. The selected path supplies route, address details, round-trip
 * time and MTU, while the whole list supplies the path counts. The change count and previous route
 * are passed in, because a single list holds no history. Reading JSON matches texts through
 * rawText, so it accepts the spellings that writing produces.
 */
#include "peer-net/PathTelemetry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "peer-net/NumericIP.hpp"

namespace halvern::peer_net {

using peer_link::PeerLinkPathSnapshot;

std::string_view rawText(PathTelemetry::Route route) {
  switch (route) {
    case PathTelemetry::Route::direct:
      return "direct";
    case PathTelemetry::Route::relay:
      return "relay";
    case PathTelemetry::Route::none:
      return "none";
  }
  return "none";
}

namespace {

std::optional<PathTelemetry::Route> routeFromText(std::string_view text) {
  for (auto r : {PathTelemetry::Route::direct, PathTelemetry::Route::relay, PathTelemetry::Route::none}) {
    if (rawText(r) == text) return r;
  }
  return std::nullopt;
}

// The record's counters are signed, so a value above INT64_MAX is held at that limit instead of
// turning negative: 2^63 becomes 2^63 - 1.
int64_t clampCount(uint64_t value) {
  return static_cast<int64_t>(std::min<uint64_t>(value, static_cast<uint64_t>(INT64_MAX)));
}

}  // namespace

PathTelemetry::Route routeOf(const PeerLinkPathSnapshot& path) {
  if (path.isRelay) return PathTelemetry::Route::relay;
  if (path.isIp) return PathTelemetry::Route::direct;
  return PathTelemetry::Route::none;
}

PathTelemetry PathTelemetry::fromPaths(const std::vector<PeerLinkPathSnapshot>& paths,
                                       const std::optional<peer_link::PeerLinkConnectionStats>& stats,
                                       int64_t pathChanges, std::optional<Route> previousRoute) {
  PathTelemetry t;
  auto selected = std::find_if(paths.begin(), paths.end(), [](const auto& p) { return p.isSelected; });
  // With no selected path the route stays none and the round-trip time and MTU stay empty, but the
  // counts below are still filled in.
  if (selected != paths.end()) {
    // Relay is tested before IP, in the same order as routeOf(), so a path flagged as both gets
    // the same route here and in the tracker.
    if (selected->isRelay) {
      t.route = Route::relay;
      t.relayURL = selected->remoteAddr;
    } else if (selected->isIp) {
      t.route = Route::direct;
      // An address that does not parse leaves the class empty while the route stays direct;
      // summary() then returns plain "direct".
      if (auto ip = NumericIP::parse(selected->remoteAddr)) t.directClass = ip->addressClass();
    }
    t.rttMillis = selected->rttMillis;
    t.mtu = clampCount(selected->stats.currentMtu);
  }
  t.openPaths = static_cast<int64_t>(paths.size());
  // Looks at the whole list and not just the selected path. With a relay selected and an IP path
  // beside it, the route is relay, openPaths is 2 and this is true.
  t.directPathOpen = std::any_of(paths.begin(), paths.end(), [](const auto& p) { return p.isIp; });
  t.pathChanges = pathChanges;
  t.previousRoute = previousRoute;
  if (stats) {
    t.lostPackets = clampCount(stats->lostPackets);
    t.sentDatagrams = clampCount(stats->udpTxDatagrams);
    t.receivedDatagrams = clampCount(stats->udpRxDatagrams);
  }
  return t;
}

std::string PathTelemetry::summary() const {
  if (route != Route::direct) return std::string(rawText(route));
  if (!directClass) return "direct";
  return "direct " + std::string(rawText(*directClass));
}

std::string PathTelemetry::logLine() const {
  std::string line = fmt::format("route={}", rawText(route));
  if (route == Route::direct && directClass) line += fmt::format(" via={}", rawText(*directClass));
  // Rounds to whole milliseconds with halves away from zero, so 12.5 is logged as 13; the JSON
  // keeps the fraction.
  if (rttMillis) line += fmt::format(" rtt={}ms", static_cast<int64_t>(std::round(*rttMillis)));
  line += fmt::format(" paths={} direct={} changes={}", openPaths, directPathOpen ? "open" : "none", pathChanges);
  if (previousRoute) line += fmt::format(" previous={}", rawText(*previousRoute));
  line += fmt::format(" lost={}", lostPackets);
  return line;
}

base::Json PathTelemetry::toJson() const {
  base::Json json = base::Json::object();
  json["route"] = std::string(rawText(route));
  if (directClass) json["directClass"] = std::string(rawText(*directClass));
  base::putOptional(json, "relayURL", relayURL);
  base::putOptional(json, "rttMillis", rttMillis);
  base::putOptional(json, "mtu", mtu);
  json["openPaths"] = openPaths;
  json["directPathOpen"] = directPathOpen;
  json["pathChanges"] = pathChanges;
  if (previousRoute) json["previousRoute"] = std::string(rawText(*previousRoute));
  json["lostPackets"] = lostPackets;
  json["sentDatagrams"] = sentDatagrams;
  json["receivedDatagrams"] = receivedDatagrams;
  return json;
}

base::JsonResult<PathTelemetry> PathTelemetry::fromJson(const base::Json& json) {
  auto object = base::JsonObject::of(json);
  if (!object) return std::unexpected(object.error());
  PathTelemetry t;
  // The outer result carries errors, such as an unknown route text, and the inner optional carries
  // absence. With required set, absence becomes an error too, which is why the double dereference
  // for route below always finds a value.
  const auto readRoute = [&](std::string_view key, bool required) -> base::JsonResult<std::optional<Route>> {
    auto text = object->optional<std::string>(key);
    if (!text) return std::unexpected(text.error());
    if (!*text) {
      if (required) return std::unexpected(base::JsonError::keyNotFound(key));
      return std::optional<Route>{};
    }
    auto route = routeFromText(**text);
    if (!route) return std::unexpected(base::JsonError::corrupted(key, "unknown route"));
    return std::optional<Route>(*route);
  };
  auto route = readRoute("route", true);
  if (!route) return std::unexpected(route.error());
  t.route = **route;
  auto previous = readRoute("previousRoute", false);
  if (!previous) return std::unexpected(previous.error());
  t.previousRoute = *previous;
  auto cls = object->optional<std::string>("directClass");
  if (!cls) return std::unexpected(cls.error());
  if (*cls) {
    t.directClass = addressClassFromRawText(**cls);
    if (!t.directClass) return std::unexpected(base::JsonError::corrupted("directClass", "unknown class"));
  }
// The JSON key is made from the field's own name, so renaming a field also renames its key. The
// how argument picks required or optional; an optional read yields an optional, which the matching
// field accepts, so one assignment serves both. The return inside leaves fromJson itself at the
// first bad member.
#define HALVERN_READ(field, Type, how)                        \
  {                                                           \
    auto v = object->how<Type>(#field);                       \
    if (!v) return std::unexpected(v.error());                \
    t.field = std::move(*v);                                  \
  }
  HALVERN_READ(relayURL, std::string, optional)
  HALVERN_READ(rttMillis, double, optional)
  HALVERN_READ(mtu, int64_t, optional)
  HALVERN_READ(openPaths, int64_t, required)
  HALVERN_READ(directPathOpen, bool, required)
  HALVERN_READ(pathChanges, int64_t, required)
  HALVERN_READ(lostPackets, int64_t, required)
  HALVERN_READ(sentDatagrams, int64_t, required)
  HALVERN_READ(receivedDatagrams, int64_t, required)
#undef HALVERN_READ
  return t;
}

}  // namespace halvern::peer_net
