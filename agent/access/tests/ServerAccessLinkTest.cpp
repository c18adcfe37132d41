/*
 * Joins a real AccessManager to a real ServerLink through ServerAccessLink and compares the JSON
 * that would go out. The send override catches each message as text, so the io_context is never
 * run and nothing has to be reached. One guest session is taken from request to block, followed by
 * an automatic refusal and a code change.
 */
#include "agent/access/ServerAccessLink.hpp"

#include <gtest/gtest.h>

#include <utility>

#include <boost/asio/io_context.hpp>

#include "agent/access/AccessManager.hpp"

namespace halvern::agent::access {
namespace {

using host_control::AccessAnswer;

TEST(ServerAccessLinkTest, TheManagersCallsBecomeServerMessages) {
  boost::asio::io_context io;
  auto server = halvern_host::server::ServerLink::create(io.get_executor(), "http://127.0.0.1:9", true, {});
  ASSERT_TRUE(server.has_value());
  std::vector<std::string> sent;
  (*server)->setSendOverride([&](const nlohmann::ordered_json& m) { sent.push_back(m.dump()); });
  ServerAccessLink link(*server);
  AccessLogStore log(std::nullopt, 0);
  double now = 1'750'000'000;
  AccessManager manager(link, log, true, {}, [&] { return now; }, [] { return std::string("U"); });

  AccessRequest request;
  request.rid = "r1";
  request.email = "g@example.org";
  request.expiresMicros = microsOfDate(now + 100);
  request.account = "a1";
  manager.present(request, true, false);
  ASSERT_TRUE(manager.answer("r1", AccessAnswer::allowView));
  ASSERT_TRUE(manager.viewerStarted(SessionRole::guest("r1", TicketPermission::view)));
  EXPECT_TRUE(manager.reportLastGuest("scam"));
  // The guest is still in the session here, so one call sends two messages: accessEnded first,
  // then block with the account taken from the request.
  EXPECT_TRUE(manager.blockLastGuest());
  manager.setRequestsAllowed(false);
  request.rid = "r2";
  // With requests switched off, the manager answers r2 itself: the refusal goes out with auto set
  // to true and no call to answer.
  manager.present(request, true, false);
  manager.rotateCode();
  // ordered_json keeps keys in the order they were added, so this fixes the key order as well as
  // the order of the messages.
  EXPECT_EQ(sent, (std::vector<std::string>{
                      R"({"type":"accessDecision","rid":"r1","decision":"view","block":false,"auto":false})",
                      R"({"type":"accessStarted","rid":"r1"})",
                      R"({"type":"report","rid":"r1","reason":"scam"})",
                      R"({"type":"accessEnded","rid":"r1","reason":"mac"})",
                      R"({"type":"block","account":"a1"})",
                      R"({"type":"accessDecision","rid":"r2","decision":"deny","block":false,"auto":true})",
                      R"({"type":"rotateCode"})",
                  }));
}

}  // namespace
}  // namespace halvern::agent::access
