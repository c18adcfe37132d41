#pragma once

#include <memory>
#include <optional>
#include <string>

#include "HalvernHost/server/ServerLink.hpp"
#include "agent/access/AccessLink.hpp"

namespace halvern::agent::access {

// The access manager's link to the account server: each call becomes one
// message on the server link, which keeps access messages made while it is
// offline and sends them at the next connect. Never calls back.
class ServerAccessLink final : public AccessLink {
 public:
  explicit ServerAccessLink(std::shared_ptr<halvern_host::server::ServerLink> link) : link_(std::move(link)) {}

  void sendAccessDecision(const std::string& rid, AccessDecision decision, bool block, bool automatic) override {
    link_->sendAccessDecision(rid, decision, block, automatic);
  }
  void sendAccessStarted(const std::string& rid) override { link_->sendAccessStarted(rid); }
  void sendAccessEnded(const std::string& rid, AccessEndReason reason) override { link_->sendAccessEnded(rid, reason); }
  void rotateAccessCode() override { link_->rotateAccessCode(); }
  void unblock(const std::string& account) override { link_->unblock(account); }
  void block(const std::string& account) override { link_->block(account); }
  void report(const std::string& rid, const std::optional<std::string>& reason) override {
    link_->report(rid, reason);
  }

 private:
  std::shared_ptr<halvern_host::server::ServerLink> link_;
};

}  // namespace halvern::agent::access
