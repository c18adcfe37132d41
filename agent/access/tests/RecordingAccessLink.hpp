/*
 * Stands in for the real link in tests by turning each AccessLink call into a line of text instead
 * of sending it. The overrides build their line first and pass it to add, which stores it under
 * the lock, so calls may come from several threads. A test then compares what take returns, in
 * call order.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "agent/access/AccessLink.hpp"

namespace halvern::agent::access::testing {

// Writes each call as one line ("decision r1 deny block=0 auto=1").
class RecordingAccessLink final : public AccessLink {
 public:
  void sendAccessDecision(const std::string& rid, AccessDecision d, bool block, bool automatic) override {
    add(fmt::format("decision {} {} block={} auto={}", rid, halvern_host::server::wireText(d), int(block),
                    int(automatic)));
  }
  void sendAccessStarted(const std::string& rid) override { add("started " + rid); }
  void sendAccessEnded(const std::string& rid, AccessEndReason r) override {
    add(fmt::format("ended {} {}", rid, halvern_host::server::wireText(r)));
  }
  void rotateAccessCode() override { add("rotate"); }
  void unblock(const std::string& account) override { add("unblock " + account); }
  void block(const std::string& account) override { add("block " + account); }
  // A missing reason is written as "-", so it reads the same as a reason of "-".
  void report(const std::string& rid, const std::optional<std::string>& reason) override {
    add("report " + rid + " " + reason.value_or("-"));
  }

  // Hands over the lines and leaves the list empty, so each call returns only what was recorded
  // since the last one.
  std::vector<std::string> take() {
    std::lock_guard guard(lock_);
    return std::exchange(calls_, {});
  }

 private:
  void add(std::string line) {
    std::lock_guard guard(lock_);
    calls_.push_back(std::move(line));
  }
  std::mutex lock_;
  std::vector<std::string> calls_;
};

}  // namespace halvern::agent::access::testing
