#pragma once

// Browser ICE candidates that hide a local address behind a multicast-DNS
// name ("<uuid>.local"): picking the names out of an offer, choosing one
// usable address for a name, and rewriting its candidates with it.

#include <utility>

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::halvern_host::server::MdnsCandidates {

inline constexpr size_t maxNames = 8;

// 36 characters of UUID form (hex digits of either case) and ".local".
[[nodiscard]] bool isMdnsName(std::string_view host);
// The distinct names in the offer's candidate lines, at most eight, as written.
[[nodiscard]] std::vector<std::string> names(std::string_view sdp);
// The first IPv4 address, else the first IPv6 that is not link-local;
// loopback and texts that are not addresses never.
[[nodiscard]] std::optional<std::string> preferredAddress(const std::vector<std::string>& addresses);
// Each candidate line for `name` with the address in its place, as
// "candidate:..." texts in offer order.
[[nodiscard]] std::vector<std::string> rewrite(std::string_view sdp, std::string_view name, std::string_view address);

// Tells a running look-up it is no longer wanted. The look-up registers the
// action that ends it early; stop() runs that action once, and an action
// registered after the stop runs at once. Used on the resolution's strand
// only; the action is called there and must not call back into this object.
class LookUpStop {
 public:
  void onStop(std::function<void()> action);
  void stop();
  [[nodiscard]] bool stopped() const { return stopped_; }

 private:
  std::function<void()> action_;
  bool stopped_ = false;
};

// Looks one name up; should end soon after its stop is run.
using Resolver =
    std::function<boost::asio::awaitable<std::vector<std::string>>(std::string, std::shared_ptr<LookUpStop>)>;
using Deliver = std::function<void(const std::vector<std::string>&)>;

// Looks every name up at once and, name by name as answers come, drops
// loopback and `local` addresses, picks one address and delivers the
// rewritten candidates (also an empty list). Nothing is delivered once
// `timeout` has passed: look-ups still running then are stopped, and the
// resolution ends once every look-up has ended. Runs on a strand of the
// caller's executor, so `deliver` is never called concurrently with itself.
// Gives every candidate delivered, in delivery order.
[[nodiscard]] boost::asio::awaitable<std::vector<std::string>> resolve(std::vector<std::string> names,
                                                                      std::string sdp, Resolver resolver,
                                                                      std::chrono::milliseconds timeout,
                                                                      std::set<std::string> local, Deliver deliver);

// One multicast-DNS look-up of `name` (a one-shot query for A and AAAA to
// 224.0.0.251:5353, answered by unicast): the canonical addresses of the
// first answer that names any, or none within `timeout`. A `stop` run
// closes the look-up's socket on the caller's executor (a strand), which
// ends it with what it has found.
[[nodiscard]] boost::asio::awaitable<std::vector<std::string>> lookUp(
    std::string name, std::chrono::milliseconds timeout = std::chrono::seconds(1),
    std::shared_ptr<LookUpStop> stop = nullptr);

}  // namespace halvern::halvern_host::server::MdnsCandidates
