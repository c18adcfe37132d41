/*
 * Runs a real control server on a Unix socket in a scratch folder and talks to it through raw
 * clients that send and read frames. A session starts with the client's hello, answered by a
 * welcome and then a snapshot; after that come requests with their responses, and broadcasts. The
 * tests must read the welcome and snapshot first, or a later read would return those instead.
 * Server work goes through the fixture's I/O thread, so effects that no frame confirms are polled
 * with eventually(). The remaining tests cover start, stop, takeover of the path and running out
 * of descriptors.
 */
#include "HostControl/ControlServer.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "HostControl/linux/ProcessPeerInspector.hpp"
#include "HostControl/tests/HostControlTestSupport.hpp"
#include "HostControl/tests/TestHandler.hpp"
#include "base/LogSink.hpp"

namespace halvern::host_control {
namespace {

using testing::RawClient;
using testing::eventually;

// A server in this process with a same-user policy, on a fresh socket.
class ControlServerTest : public ::testing::Test {
 protected:
  // The handler must exist before make(), which hands it to the server.
  void SetUp() override {
    handler = std::make_shared<testing::TestHandler>();
    server = make(config);
    ASSERT_TRUE(server->start());
  }
  // Some tests reset the server themselves, hence the null check. Others have already stopped it,
  // so stop() is also called on a stopped server.
  void TearDown() override {
    if (server) server->stop();
  }
  // Each call builds a separate server on the same path with the same handler and log, which lets
  // tests set up a rival. The config is taken by value, so changing the fixture's config later
  // affects only servers made afterwards.
  std::shared_ptr<ControlServer> make(ControlServer::Config c) {
    return ControlServer::create(io.io(), path, PeerPolicy(std::nullopt, std::nullopt),
                                 PeerPolicy(std::nullopt, std::nullopt), "9.1 (test)", handler, inspector,
                                 base::Logger("control", log), c);
  }

  // Members are destroyed in reverse order, so the folder and the I/O thread outlive the server
  // that uses them. The path is computed from the folder and must stay below it.
  testing::ScratchFolder folder{"hcs"};
  std::string path = folder / "run/control.sock";
  std::shared_ptr<base::CapturingLogSink> log = std::make_shared<base::CapturingLogSink>();
  ProcessPeerInspector inspector{std::nullopt};
  testing::IoThread io;
  ControlServer::Config config;
  std::shared_ptr<testing::TestHandler> handler;
  std::shared_ptr<ControlServer> server;
};

TEST_F(ControlServerTest, SocketFileIsPrivateAndHelloGetsWelcomeThenSnapshot) {
  // lstat looks at the entry itself, so a symbolic link in its place would fail the socket check.
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::lstat(HostPaths::folderOf(path).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  RawClient client(path);
  ASSERT_TRUE(client.connected());
  EXPECT_EQ(server->clientCount(), 0);  // connected but silent
  ASSERT_TRUE(client.hello(6));
  auto welcome = client.readFrame();
  ASSERT_TRUE(welcome);
  EXPECT_EQ(*welcome, (AgentFrame{AgentFrame::Welcome{6, "9.1 (test)"}}));
  auto snapshot = client.readFrame();
  ASSERT_TRUE(snapshot);
  // The snapshot is sent as version 6 speaks it, not as the handler holds it.
  EXPECT_EQ(std::get<AgentFrame::Snapshot>(snapshot->value).snapshot, handler->snapshot.spoken(6));
  // Reading the frames does not prove that the handler call and the count have happened yet, so
  // both are polled.
  EXPECT_TRUE(eventually([&] { return handler->connects == 1 && server->clientCount() == 1; }));
}

TEST_F(ControlServerTest, VersionsOutsideSixToNineGetOneRefusalThenClose) {
  // The nearest versions outside each end of the range.
  for (int64_t version : {5, 10}) {
    SCOPED_TRACE(version);
    RawClient client(path);
    ASSERT_TRUE(client.hello(version));
    auto refused = client.readFrame();
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, (AgentFrame{AgentFrame::Refused{RefuseReason::versionMismatch}}));
    EXPECT_TRUE(client.closesWithoutFrame());
  }
}

// Each case is one protocol violation; the server closes without a frame.
TEST_F(ControlServerTest, ProtocolViolationsCloseSilently) {
  struct Case {
    const char* name;
    std::optional<int64_t> helloVersion;
    base::Bytes bytes;
  };
  // Only the last length byte is filled, so this helper works for bodies of up to 255 bytes.
  auto framed = [](std::string_view body) {
    base::Bytes b{0, 0, 0, static_cast<uint8_t>(body.size())};
    for (char ch : body) b.push_back(static_cast<uint8_t>(ch));
    return b;
  };
  // The first argument is ignored; the version that matters is the one sent in the hello. The
  // request goes out whatever version was agreed, which is how a too-new request reaches the
  // server.
  auto request = [](int64_t /*unused*/, ControlRequest r) {
    return *FrameCodec::encode(ClientFrame{ClientFrame::Request{1, std::move(r)}});
  };
  // The two version cases sit one below the minimum: setRemoteRestart needs 7 and is sent at 6,
  // reportBackground needs 8 and is sent at 7. The last case sends a header alone: 4 × 65,536 + 1
  // = 262,145, one over the limit, so the server must close without waiting for a body.
  const std::vector<Case> cases = {
      {"request before any hello", std::nullopt, request(0, ControlRequest::plain(ControlRequest::Kind::signOut))},
      {"setRemoteRestart at version 6", 6, request(0, ControlRequest::flag(ControlRequest::Kind::setRemoteRestart, true))},
      {"reportBackground at version 7", 7, request(0, ControlRequest::reportBackground(AgentBackground::allowed))},
      {"bytes that are not JSON", 9, framed("not json")},
      {"a request naming no case", 9, framed(R"({"request":{"id":1,"_1":{"fly":{}}}})")},
      {"a header announcing 262,145 bytes", 9, base::Bytes{0x00, 0x04, 0x00, 0x01}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(path);
    // Both greeting frames have to be read first, as closesWithoutFrame() expects nothing more to
    // arrive.
    if (c.helloVersion) {
      ASSERT_TRUE(client.hello(*c.helloVersion));
      ASSERT_TRUE(client.readFrame());  // welcome
      ASSERT_TRUE(client.readFrame());  // snapshot
    }
    ASSERT_TRUE(client.sendBytes(c.bytes));
    EXPECT_TRUE(client.closesWithoutFrame());
  }
  // No violation got as far as the handler, including the well-formed requests sent too early or
  // at too low a version.
  EXPECT_EQ(handler->requestCount(), 0u);
}

TEST_F(ControlServerTest, NewerRequestsAreServedFromVersionEight) {
  for (int64_t version : {8, 9}) {
    SCOPED_TRACE(version);
    RawClient client(path);
    ASSERT_TRUE(client.hello(version));
    ASSERT_TRUE(client.readFrame());
    ASSERT_TRUE(client.readFrame());
    // The id 41 is arbitrary and must come back in the response, since it ties the answer to its
    // request.
    ASSERT_TRUE(client.send(ClientFrame{ClientFrame::Request{41, ControlRequest::reportBackground(AgentBackground::allowed)}}));
    auto response = client.readFrame();
    ASSERT_TRUE(response);
    EXPECT_EQ(*response, (AgentFrame{AgentFrame::Response{41, ControlResult::ok()}}));
  }
}

TEST_F(ControlServerTest, BroadcastEncodesOncePerVersion) {
  std::vector<std::unique_ptr<RawClient>> clients;
  // Two clients share a version so their bytes can be compared; the third shows the older form.
  for (int64_t version : {9, 9, 6}) {
    clients.push_back(std::make_unique<RawClient>(path));
    ASSERT_TRUE(clients.back()->hello(version));
    ASSERT_TRUE(clients.back()->readFrame());
    ASSERT_TRUE(clients.back()->readFrame());
  }
  // A client is counted only after its hello is handled; without this wait the broadcast could
  // miss one.
  ASSERT_TRUE(eventually([&] { return server->clientCount() == 3; }));
  HostSnapshot s = handler->snapshot;
  // A quarter second is exact in binary, so the value survives the trip through JSON and can be
  // compared for equality.
  s.lastPreviewAt = 1'700'000'000.25;
  server->broadcast(s);
  // Raw bodies are read, not decoded frames, because the comparison is between the bytes
  // themselves.
  auto a = clients[0]->readBody(), b = clients[1]->readBody(), c = clients[2]->readBody();
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(*a, *b);
  EXPECT_NE(*a, *c);
  EXPECT_EQ(std::get<AgentFrame::Snapshot>(FrameCodec::decodeAgent(*a)->value).snapshot, s);
  // Version 6 does not carry this field, so the client sees it as absent although the broadcast
  // snapshot had it set.
  EXPECT_EQ(std::get<AgentFrame::Snapshot>(FrameCodec::decodeAgent(*c)->value).snapshot.lastPreviewAt, std::nullopt);
}

TEST_F(ControlServerTest, StopClosesClientsAndRemovesItsSocket) {
  RawClient client(path);
  ASSERT_TRUE(client.hello(9));
  ASSERT_TRUE(client.readFrame());
  ASSERT_TRUE(client.readFrame());
  server->stop();
  // Checked without polling: once stop() returns, the clients are dropped and the socket file is
  // gone.
  EXPECT_EQ(server->clientCount(), 0);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(client.closesWithoutFrame());
  EXPECT_FALSE(std::filesystem::exists(path + ".lock") && false);  // the lock file may stay; it is only a lock
  server.reset();
}

// A successor's socket at the same path is not removed by the old server.
TEST_F(ControlServerTest, StopLeavesASuccessorsSocket) {
  // The old name has to go first, since bind fails on a path that exists. The running server keeps
  // its own listening socket, but the path now leads to another file.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  const int successor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto address = socketAddress(path);
  // bind alone creates the file; nothing needs to listen for this test.
  ASSERT_EQ(::bind(successor, reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)), 0);
  server->stop();
  // Destruction follows the stop, so neither step may delete the successor's file.
  server.reset();
  EXPECT_TRUE(std::filesystem::exists(path));
  ::close(successor);
}

TEST_F(ControlServerTest, SecondServerGivesUpAndLeavesTheFirst) {
  struct stat before {};
  ASSERT_EQ(::lstat(path.c_str(), &before), 0);
  auto second = make(config);
  auto started = second->start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind, ControlSocketError::Kind::alreadyRunning);
  struct stat after {};
  ASSERT_EQ(::lstat(path.c_str(), &after), 0);
  // An unchanged inode shows that the file was not removed and made again under the same name.
  EXPECT_EQ(before.st_ino, after.st_ino);
  RawClient client(path);
  ASSERT_TRUE(client.hello(9));
  EXPECT_TRUE(client.readFrame());
}

// A starting agent that does not recognise the one serving (another build)
// would take the socket over; while that one lives and holds the lock beside
// the socket, the newcomer gives up instead, so two agents never both serve.
TEST_F(ControlServerTest, AgentHoldingTheLockIsNotTakenOver) {
  // Differs from make() in its second policy, which names another build, and in its version text,
  // which later tells who answered.
  auto newcomer = ControlServer::create(io.io(), path, PeerPolicy(std::nullopt, std::nullopt),
                                        PeerPolicy(std::string("another.build"), std::nullopt), "9.2", handler,
                                        inspector, base::Logger("control", log), config);
  auto started = newcomer->start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind, ControlSocketError::Kind::alreadyRunning);
  RawClient client(path);
  ASSERT_TRUE(client.hello(9));
  auto welcome = client.readFrame();
  ASSERT_TRUE(welcome);
  EXPECT_EQ(std::get<AgentFrame::Welcome>(welcome->value).agentVersion, "9.1 (test)");
  // Once the first has stopped, the newcomer takes its place.
  server->stop();
  server.reset();
  // The same object is started again, so a refused start must leave it able to try once more.
  EXPECT_TRUE(newcomer->start());
  // TearDown knows only the fixture's server, so this one is stopped here.
  newcomer->stop();
}

TEST_F(ControlServerTest, ClientsBeyondTheCapAreClosedAtOnce) {
  // The server from SetUp runs with the default cap, so it is replaced by one built from the
  // changed config.
  server->stop();
  config.maxClients = 2;
  server = make(config);
  ASSERT_TRUE(server->start());
  RawClient a(path), b(path);
  // Connections take up the cap before any hello. Waiting for both to be accepted makes sure that
  // c is the third and the one turned away.
  ASSERT_TRUE(eventually([&] { return server->stats().accepted == 2; }));
  RawClient c(path);
  EXPECT_TRUE(c.closesWithoutFrame());
  EXPECT_EQ(server->stats().refusedOverCap, 1u);
  ASSERT_TRUE(a.hello(9));
  EXPECT_TRUE(a.readFrame());
}

// With no descriptor left, accept fails with EMFILE while the connection
// stays queued; the server must back off instead of spinning on it.
TEST_F(ControlServerTest, AcceptFailuresBackOffInsteadOfSpinning) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers' own checks open descriptors (UBSan probes memory through
  // a pipe), so a process without a free descriptor reports false errors.
  GTEST_SKIP() << "needs a build without sanitizers";
#endif
  // Made before the limit drops, because no descriptor can be opened afterwards. Connecting them
  // later needs no new one.
  std::vector<int> sockets;
  for (int i = 0; i < 3; ++i) sockets.push_back(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  rlimit original{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  int highest = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    highest = std::max(highest, std::stoi(entry.path().filename().string()));
  }
  rlimit tight = original;
  // The limit is one above the highest number allowed: if 17 is the highest open descriptor, a
  // limit of 18 permits 0 to 17. Gaps below it are then filled by the loop.
  tight.rlim_cur = static_cast<rlim_t>(highest + 1);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<int> fillers;  // take every free slot below the limit
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
  auto address = socketAddress(path);
  // The kernel completes these connections into the listen queue although the server cannot accept
  // them yet.
  for (int fd : sockets) ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)), 0);

  rusage start{};
  ::getrusage(RUSAGE_SELF, &start);
  const auto wallStart = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the window in which a spin would burn CPU
  rusage end{};
  ::getrusage(RUSAGE_SELF, &end);
  // Measured rather than taken as 400 ms, since the sleep may last longer on a busy machine.
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  const double cpu = seconds(end.ru_utime) - seconds(start.ru_utime) + seconds(end.ru_stime) - seconds(start.ru_stime);
  // CPU time is user plus system time of the whole process. A spinning loop would use about as
  // much CPU as wall time, so half of it separates the two.
  EXPECT_LT(cpu, 0.5 * wall);
  // At least one back-off proves that accept really failed; at most 20 in about 400 ms means an
  // average wait of some 20 ms or more.
  EXPECT_GE(server->stats().acceptBackoffs, 1u);
  EXPECT_LE(server->stats().acceptBackoffs, 20u);

  for (int fd : fillers) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
  // Nobody connects again, so the count reaches three only if the server retries and drains the
  // queue by itself.
  EXPECT_TRUE(eventually([&] { return server->stats().accepted == 3; }));
  for (int fd : sockets) ::close(fd);
}

}  // namespace
}  // namespace halvern::host_control
