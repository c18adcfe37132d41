#include "peer-link/PeerLinkEndpoint.hpp"

#include <gtest/gtest.h>

#include <utility>  // before Asio, for g++ 12
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <filesystem>
#include <fstream>
#include <thread>

#include "peer-link/tests/TestSupport.hpp"

namespace halvern::peer_link {
namespace {

using namespace testing;

// Threads of this process with the given name.
size_t threadsNamed(const std::string& name) {
  size_t n = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    std::getline(comm, line);
    if (line == name) ++n;
  }
  return n;
}

// Endpoints on a context the caller serves start no thread of their own,
// and every completion runs on the caller's thread.
TEST(PeerLinkEndpointTest, RunsOnAnInjectedContext) {
  boost::asio::io_context io;
  auto guard = boost::asio::make_work_guard(io);
  std::thread served([&] { io.run(); });
  std::thread::id servingThread = served.get_id();
  size_t workersBefore = threadsNamed("halvern.peer");
  {
    EndpointSetup serverSetup;
    serverSetup.io = &io;
    auto server = bindEndpoint(serverSetup);
    // bind() from the serving thread itself runs there at once.
    Awaited<std::shared_ptr<PeerLinkEndpoint>> boundThere;
    boost::asio::post(io, [&, deliver = boundThere.callback()]() mutable {
      EndpointSetup clientSetup = dialOnly();
      clientSetup.io = &io;
      deliver(bindEndpoint(clientSetup));
    });
    auto client = boundThere.get();
    EXPECT_EQ(threadsNamed("halvern.peer"), workersBefore);

    auto accepted = acceptNext(*server);
    auto conn = dial(*client, server->addr());
    ASSERT_TRUE(conn.has_value());
    auto serverSide = accepted->get();
    ASSERT_TRUE(serverSide.has_value());
    Awaited<std::thread::id> readOn;
    serverSide->readDatagram([deliver = readOn.callback()](PeerLinkResult<base::Bytes> d) mutable {
      EXPECT_TRUE(d.has_value());
      deliver(std::this_thread::get_id());
    });
    ASSERT_TRUE(conn->sendDatagram(patternBytes(100, 3)).has_value());
    EXPECT_EQ(readOn.get(), servingThread);

    Awaited<bool> closed;
    client->close([deliver = closed.callback()]() mutable { deliver(true); });
    EXPECT_TRUE(closed.get());
  }
  // Everything the endpoints left behind winds down on the caller's context.
  guard.reset();
  served.join();
}

// A connection handle dropped last inside one of its own completions lets go
// of the endpoint's worker on that worker's thread: it must still be
// stopped and joined (never left running detached).
TEST(PeerLinkEndpointTest, LastHandleDroppedOnTheWorkerThread) {
  auto pair = std::make_unique<Pair>(connectPair());
  Awaited<bool> dropped;
  auto holder = std::make_shared<std::optional<PeerLinkConnection>>(pair->clientSide);
  pair->clientSide.reset();
  pair->client.reset();  // the connection now owns the worker alone
  (*holder)->closed([holder, deliver = dropped.callback()](std::string) mutable {
    holder->reset();
    deliver(true);
  });
  holder.reset();
  pair->serverSide->close(0, base::asBytes("bye"));
  EXPECT_TRUE(dropped.get());
  pair.reset();
}

}  // namespace
}  // namespace halvern::peer_link
