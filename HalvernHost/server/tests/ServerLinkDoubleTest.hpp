#pragma once

// A server link against the account-server double over real TLS.

#include "HalvernHost/server/ServerLink.hpp"

#include <utility>

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <algorithm>

#include "test-support/AccountServerDouble.hpp"

namespace halvern::halvern_host::server::testing {

using State = ServerLink::LinkState;
using test_support::AccountServerDouble;

// The link against the double over real TLS. The link's timers run on real
// time, so waits are bounded polls, never fixed sleeps used as sync.
class ServerLinkDoubleTest : public ::testing::Test {
 protected:
  explicit ServerLinkDoubleTest(AccountServerDouble::Certificate cert = AccountServerDouble::Certificate::good)
      : server(cert) {}

  void SetUp() override {
    ServerLink::Config config;
    config.trustedAuthorities = server.caFile();
    config.unit = [] { return 0.0; };  // the shortest back-off: 0.8 s first
    config.developmentBuild = developmentBuild;
    config.logSink = sink;
    link = std::move(*ServerLink::create(io.get_executor(), server.baseURL(), true, config, browserHost));
    // Frequent pings with a generous answer time, so a busy machine does not
    // drop connections the test relies on.
    link->setKeepalive({std::chrono::milliseconds(200), std::chrono::seconds(3), std::chrono::seconds(5)});
    link->setOnState([this](State s) { states.push_back(s); });
    link->setOnLoadRequest([this] { inbound.emplace_back("load"); });
    link->setOnWakeRequest([this](const std::string& mac, const std::string& b) { inbound.push_back(mac + " " + b); });
    const base::Json mac = server.newMac();
    registration = {mac.value("macID", ""), mac.value("macToken", "")};
  }

  void TearDown() override {
    link->stop();
    io.run_for(std::chrono::milliseconds(100));
  }

  // Runs the link until `done` holds, for at most `limit`.
  bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      if (io.stopped()) io.restart();  // ran out of work earlier
      io.run_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  size_t count(State s) const { return static_cast<size_t>(std::count(states.begin(), states.end(), s)); }
  bool logged(const std::string& line) const {
    const auto m = sink->messages("server");
    return std::find(m.begin(), m.end(), line) != m.end();
  }
  // What the agent sent but the state it replays at each connect.
  std::vector<base::Json> receivedBesidesState() {
    std::vector<base::Json> out;
    for (auto& m : server.received()) {
      if (m.value("type", "") != "state") out.push_back(std::move(m));
    }
    return out;
  }
  size_t linkLines() const {
    const auto m = sink->messages("server");
    return static_cast<size_t>(
        std::count_if(m.begin(), m.end(), [](const std::string& l) { return l.starts_with("server link "); }));
  }
  size_t connectRequests() {
    const auto all = server.requests();
    return static_cast<size_t>(std::count_if(all.begin(), all.end(), [](const base::Json& r) {
      return r.value("path", "") == "/v0/macs/connect";
    }));
  }

  bool developmentBuild = false;  // set before SetUp
  AccountServerDouble server;
  boost::asio::io_context io;
  std::shared_ptr<base::CapturingLogSink> sink = std::make_shared<base::CapturingLogSink>();
  std::shared_ptr<BrowserOfferHost> browserHost;  // set before SetUp to take offers
  std::shared_ptr<ServerLink> link;
  ServerLink::Registration registration;
  std::vector<State> states;
  std::vector<std::string> inbound;
};

}  // namespace halvern::halvern_host::server::testing
