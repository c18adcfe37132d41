// The control socket between two processes: the test peer program as agent
// or as client, Python as a foreign client, another user, a program replaced
// on disk, a stale socket, two agents at once and socat holding a line.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "HostControl/ControlServer.hpp"
#include "HostControl/HostBundleLayout.hpp"
#include "HostControl/linux/ProcessPeerInspector.hpp"
#include "HostControl/tests/HostControlTestSupport.hpp"
#include "HostControl/tests/TestHandler.hpp"
#include "base/LogSink.hpp"

namespace halvern::host_control {
namespace {

using testing::ChildProcess;
using testing::eventually;
using testing::nextEvent;
using testing::RawClient;
using testing::sendAndWait;

// Expects a line that begins with "frame " and cuts those six characters; a shorter line makes
// substr throw.
std::string bodyOf(const std::string& line) { return line.substr(std::string("frame ").size()); }

// Gives null both for no event and for an event of another type. The pointer leads into the
// optional passed in, so it must not outlive it.
template <typename T>
const T* eventAs(const std::optional<ControlClient::Event>& e) {
  return e ? std::get_if<T>(&*e) : nullptr;
}

// Members are destroyed in reverse order, so io goes first, while the inspector, the log and the
// folder still exist. Keep it declared last.
class ControlProcessTest : public ::testing::Test {
 protected:
  std::shared_ptr<ControlClient> client(ControlClient::Config config = {}) {
    return ControlClient::create(io.io(), path, PeerPolicy(std::nullopt, std::nullopt), "menu", inspector,
                                 base::Logger("control", log), config);
  }
  // The agent prints "ready" after its server has started, so a test may connect right after this
  // returns, without retrying.
  bool startAgent(ChildProcess& agent) {
    return agent.start({testing::peerProgram(), "agent", path, "user"}) && agent.waitFor("ready");
  }

  testing::ScratchFolder folder{"hcp"};
  // Must follow folder, from which it is built.
  std::string path = folder / "run/control.sock";
  std::shared_ptr<base::CapturingLogSink> log = std::make_shared<base::CapturingLogSink>();
  ProcessPeerInspector inspector{std::nullopt};
  testing::IoThread io;
};

TEST_F(ControlProcessTest, ClientTalksToAnAgentInAnotherProcess) {
  ChildProcess agent;
  ASSERT_TRUE(startAgent(agent));
  auto c = client();
  // Without a link the client reports 1. It becomes 9 once connected and falls back to 1 when the
  // agent has gone.
  EXPECT_EQ(c->agentProtocolVersion(), 1);
  c->start();
  auto connected = nextEvent(*c, io.io());
  ASSERT_TRUE(eventAs<ControlClient::Connected>(connected));
  EXPECT_EQ(eventAs<ControlClient::Connected>(connected)->agentVersion, "9.1 (test)");
  auto first = nextEvent(*c, io.io());
  ASSERT_TRUE(eventAs<ControlClient::Snapshot>(first));
  EXPECT_EQ(eventAs<ControlClient::Snapshot>(first)->snapshot.macName, "Test Mac");
  // The pid is that of the child process, not of this one, so it really describes the other end of
  // the socket.
  EXPECT_EQ(c->agentPID(), agent.pid());
  EXPECT_EQ(c->agentProtocolVersion(), 9);

  // A request that changes the agent's state: the result, then the push.
  EXPECT_EQ(sendAndWait(*c, ControlRequest::flag(ControlRequest::Kind::setKeepAwake, true)), ControlResult::ok());
  // The push comes because keepAwake went from unset to true; repeating the same request would
  // bring no event to wait for.
  auto pushed = nextEvent(*c, io.io());
  ASSERT_TRUE(eventAs<ControlClient::Snapshot>(pushed));
  ASSERT_TRUE(eventAs<ControlClient::Snapshot>(pushed)->snapshot.power);
  EXPECT_TRUE(eventAs<ControlClient::Snapshot>(pushed)->snapshot.power->keepAwake);

  // The peer's agent accepts display 1 only. A refused selection pushes no snapshot, so the next
  // event in the stream is still the disconnect checked below.
  EXPECT_EQ(sendAndWait(*c, ControlRequest::selectDisplay(2)), ControlResult::failed(ControlFailure::invalid));
  // Version 9 hears the newest failure unchanged.
  EXPECT_EQ(sendAndWait(*c, ControlRequest::signIn("a@b.c", "pw")),
            ControlResult::failed(ControlFailure::macIdentityChanged));

  // The slow request is answered after the quick one, each by its own id.
  std::promise<int> order;
  // Counts the answers as they arrive. If the quick one comes first it takes 1 and the slow one 2;
  // whichever is second fulfils the promise, so it is set once.
  std::atomic<int> finished{0};
  std::atomic<int> slowPosition{0};
  c->send(ControlRequest::flag(ControlRequest::Kind::setGuestSound, true), [&](ControlResult r) {
    EXPECT_EQ(r, ControlResult::ok());
    // The position is stored before the promise can be set, so the waiting test reads the final
    // value.
    slowPosition = ++finished;
    if (finished == 2) order.set_value(0);
  });
  c->send(ControlRequest::selectDisplay(1), [&](ControlResult r) {
    EXPECT_EQ(r, ControlResult::ok());
    if (++finished == 2) order.set_value(0);
  });
  // The agent delays the slow answer by 300 ms; ten seconds leaves ample room on a loaded machine.
  ASSERT_EQ(order.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(slowPosition, 2);

  // The agent goes away: the link reports it and forgets the agent.
  agent.kill(SIGTERM);
  // 75 is the code the agent sets in its signal handler, so it shows an orderly shutdown and not a
  // process killed by the signal.
  EXPECT_EQ(agent.wait(), 75);
  EXPECT_TRUE(eventAs<ControlClient::Disconnected>(nextEvent(*c, io.io())));
  EXPECT_EQ(c->agentPID(), std::nullopt);
  EXPECT_EQ(c->agentProtocolVersion(), 1);
  c->stop();
  EXPECT_EQ(nextEvent(*c, io.io()), std::nullopt);  // the stream is finished
}

// Tries both sides of the accepted versions: 5 and 10 are refused, 6 is welcomed, and the other
// tests connect with 9.
TEST_F(ControlProcessTest, ClientProcessSeesVersionRules) {
  ChildProcess agent;
  ASSERT_TRUE(startAgent(agent));
  struct Case {
    const char* version;
    std::vector<std::string> frames;  // bodies expected before the end
  };
  const std::string refused = R"({"refused":{"_0":"versionMismatch"}})";
  for (const Case& c : {Case{"5", {refused}}, Case{"10", {refused}}}) {
    SCOPED_TRACE(c.version);
    ChildProcess peer;
    ASSERT_TRUE(peer.start({testing::peerProgram(), "client", path, c.version}));
    EXPECT_EQ(peer.readLine(), "connected");
    // The refusal must be followed directly by the end, so no welcome or snapshot reaches a client
    // of the wrong version.
    for (const auto& f : c.frames) EXPECT_EQ(peer.readLine(), "frame " + f);
    EXPECT_EQ(peer.readLine(), "eof");
  }
  ChildProcess six;
  ASSERT_TRUE(six.start({testing::peerProgram(), "client", path, "6"}));
  EXPECT_EQ(six.readLine(), "connected");
  // The welcome names the version the client asked for, 6, and not the agent's 9. The raw string
  // needs the J delimiter, because the text itself contains a closing parenthesis followed by a
  // quote, which would end a plain one.
  EXPECT_EQ(six.readLine(), std::string("frame ") + R"J({"welcome":{"agentVersion":"9.1 (test)","version":6}})J");
  auto snapshot = six.readLine();
  ASSERT_TRUE(snapshot);
  // Decoded rather than compared as text, since only the name inside the snapshot matters here.
  auto decoded = FrameCodec::decodeAgent(base::asBytes(bodyOf(*snapshot)));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(std::get<AgentFrame::Snapshot>(decoded->value).snapshot.macName, "Test Mac");
}

// Python's socket and json modules speak the frames from their description
// alone; what Python sends equals our encoding, and what it reads equals
// what Python itself writes for the same values.
TEST_F(ControlProcessTest, ForeignPythonClientIsByteEqual) {
  ChildProcess agent;
  ASSERT_TRUE(startAgent(agent));
  // A frame is a four-byte big-endian length followed by the JSON body, with sorted keys, no
  // spaces and each slash escaped, so the id a/b travels as a\/b. The id 4294967295 is the largest
  // that fits 32 bits. The script stops after four frames: the welcome, the snapshot and two
  // responses. For each it prints the body received and the same value written again by Python.
  const std::string script = R"PY(
import json, socket, struct, sys
def dump(v):
    return json.dumps(v, sort_keys=True, separators=(",", ":"), ensure_ascii=False).replace("/", "\\/").encode()
def frame(v):
    b = dump(v)
    return struct.pack(">I", len(b)) + b
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1])
sent = [frame({"hello": {"version": 9, "client": "menu"}}),
        frame({"request": {"id": 7, "_1": {"selectDisplay": {"_0": 2}}}}),
        frame({"request": {"id": 4294967295, "_1": {"answerAccess": {"id": "a/b", "answer": "denyAndBlock"}}}})]
for f in sent:
    s.sendall(f)
    print("sent", f.hex())
buf = b""
got = 0
while got < 4:
    chunk = s.recv(65536)
    if not chunk:
        break
    buf += chunk
    while len(buf) >= 4 and len(buf) >= 4 + struct.unpack(">I", buf[:4])[0]:
        n = struct.unpack(">I", buf[:4])[0]
        body, buf = buf[4:4 + n], buf[4 + n:]
        print("got", body.hex(), dump(json.loads(body)).hex())
        got += 1
)PY";
  // Starts as a failure, so a status that was never set can't pass for success.
  int status = -1;
  const std::string out = testing::runPython(script, {path}, &status);
  ASSERT_EQ(status, 0) << out;
  std::istringstream lines(out);
  std::vector<std::pair<std::string, std::vector<std::string>>> parsed;
  // Splits each line into its kind and the hex words after it: one word for "sent", two for "got".
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string kind, word;
    std::vector<std::string> rest;
    words >> kind;
    while (words >> word) rest.push_back(word);
    parsed.emplace_back(kind, rest);
  }
  // Two lower-case digits per byte, the form Python's hex() prints.
  auto hex = [](const base::Bytes& b) {
    std::string s;
    for (uint8_t x : b) s += fmt::format("{:02x}", x);
    return s;
  };
  // Three frames sent and four received. A connection closed early would leave fewer lines, and
  // the fixed indexes below would run past the end.
  ASSERT_EQ(parsed.size(), 7u) << out;
  // Sent frames are compared whole, with their length prefix; the received ones further down are
  // bodies only.
  EXPECT_EQ(parsed[0].second[0], hex(*FrameCodec::encode(ClientFrame{ClientFrame::Hello{9, "menu"}})));
  EXPECT_EQ(parsed[1].second[0], hex(*FrameCodec::encode(ClientFrame{ClientFrame::Request{7, ControlRequest::selectDisplay(2)}})));
  EXPECT_EQ(parsed[2].second[0],
            hex(*FrameCodec::encode(ClientFrame{ClientFrame::Request{
                4294967295u, ControlRequest::answerAccess("a/b", AccessAnswer::denyAndBlock)}})));
  // Every body we sent is what Python writes for the same value.
  for (size_t i = 3; i < 7; ++i) EXPECT_EQ(parsed[i].second[0], parsed[i].second[1]) << i;
  // Drops the four-byte length prefix, because the script prints received bodies without it.
  auto body = [&](AgentFrame f) {
    auto framed = *FrameCodec::encode(f);
    return hex(base::Bytes(framed.begin() + 4, framed.end()));
  };
  EXPECT_EQ(parsed[3].second[0], body(AgentFrame{AgentFrame::Welcome{9, "9.1 (test)"}}));
  // No request in this test changes the agent's state, so a fresh model built with the same
  // arguments as the peer's gives the expected snapshot.
  EXPECT_EQ(parsed[4].second[0],
            body(AgentFrame{AgentFrame::Snapshot{AgentModel("9.1 (test)", "Test Mac", false, std::nullopt).snapshot()}}));
  // The two responses in either order.
  const std::string invalid = body(AgentFrame{AgentFrame::Response{7, ControlResult::failed(ControlFailure::invalid)}});
  // The peer's agent has no branch for answerAccess, so that request ends in its final ok.
  const std::string ok = body(AgentFrame{AgentFrame::Response{4294967295u, ControlResult::ok()}});
  EXPECT_TRUE((parsed[5].second[0] == invalid && parsed[6].second[0] == ok) ||
              (parsed[5].second[0] == ok && parsed[6].second[0] == invalid));
}

// The server in this process; the client runs as nobody. The folder and the
// socket are opened up for this test only (the server makes them 0700 and
// 0600), so nobody's connect succeeds and the refusal can only come from
// the peer check: the child reports a successful connect followed by an
// end without any frame, the server counts one refused peer and logs it,
// and the same program run as root is welcomed.
TEST_F(ControlProcessTest, ClientOfAnotherUserIsRefusedByThePeerCheck) {
  auto handler = std::make_shared<testing::TestHandler>();
  // Neither policy names a program, which leaves the user as the difference between the two
  // clients.
  auto server = ControlServer::create(io.io(), path, PeerPolicy(std::nullopt, std::nullopt),
                                      PeerPolicy(std::nullopt, std::nullopt), "9.1 (test)", handler, inspector,
                                      base::Logger("control", log), ControlServer::Config{});
  ASSERT_TRUE(server->start());
  // The program is copied into the scratch folder so that nobody can be given access to it without
  // changing the build folder.
  const std::string shared = folder / "bin";
  std::filesystem::create_directories(shared);
  const std::string program = shared + "/peer";
  std::filesystem::copy_file(testing::peerProgram(), program);
  // To reach a file, nobody needs search permission on each folder along the way, and execute
  // permission on the program. This has to come after start, which creates the socket and its
  // folder.
  for (const std::string& p : {folder.path().string(), shared, program, HostPaths::folderOf(path)}) {
    ASSERT_EQ(::chmod(p.c_str(), 0755), 0) << p;
  }
  // Connecting to a Unix socket on Linux needs write permission on the socket file.
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);

  ChildProcess nobody;
  // runuser switches users only when run by root, so this test needs root.
  ASSERT_TRUE(nobody.start({"/usr/sbin/runuser", "-u", "nobody", "--", program, "client", path, "9"}));
  EXPECT_EQ(nobody.readLine(), "connected");
  EXPECT_EQ(nobody.readLine(), "eof");
  // The peer exits with 0 after any connection that ended, so the refusal shows in the missing
  // frame and not in this code.
  EXPECT_EQ(nobody.wait(), 0);
  EXPECT_EQ(server->stats().refusedPeers, 1u);
  auto messages = log->messages("control");
  EXPECT_NE(std::find(messages.begin(), messages.end(), "control peer refused"), messages.end());

  // The counterpart: same program, socket and policy under the test's own user, so a refusal above
  // can't be blamed on the copied program.
  ChildProcess root;
  ASSERT_TRUE(root.start({program, "client", path, "9"}));
  EXPECT_EQ(root.readLine(), "connected");
  auto welcome = root.readLine();
  ASSERT_TRUE(welcome);
  EXPECT_TRUE(welcome->starts_with("frame {\"welcome\""));
  server->stop();
}

// With a signed install manifest naming the program, a copy of it is
// admitted until its file on disk is replaced or removed while it runs.
TEST_F(ControlProcessTest, ClientWhoseProgramWasReplacedIsRefused) {
  const std::string program = folder / "peer-copy";
  std::filesystem::copy_file(testing::peerProgram(), program);
  // The original bytes serve twice: for the digest in the manifest and to restore the program
  // before each case.
  std::ifstream in(program, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  // A fixed seed gives the same key pair on each run, so the test needs no key files.
  base::Bytes seed(32, 7);
  auto publicKey = InstallManifest::publicKeyOf(seed);
  const std::string body =
      InstallManifest::bodyFor({{std::string(HostBundleLayout::appIdentifier), sha256Of(base::asBytes(bytes))}});
  auto signature = InstallManifest::sign(body, seed);
  ASSERT_TRUE(publicKey && signature);
  auto manifest = InstallManifest::verify(base::asBytes(body), *signature, *publicKey);
  ASSERT_TRUE(manifest);
  // Used in place of the fixture's inspector, which has no manifest and could not tie a program to
  // the identifier the policy asks for.
  ProcessPeerInspector signedInspector(*manifest);
  auto handler = std::make_shared<testing::TestHandler>();
  auto server = ControlServer::create(io.io(), path, PeerPolicy(std::string(HostBundleLayout::appIdentifier), std::nullopt),
                                      PeerPolicy(std::nullopt, std::nullopt), "9.1 (test)", handler, signedInspector,
                                      base::Logger("control", log), ControlServer::Config{});
  ASSERT_TRUE(server->start());

  struct Case {
    const char* name;
    // Runs between the program's start and its connect, the window that --wait holds open.
    std::function<void()> change;  // done while the program runs, before it connects
    bool admitted;
  };
  const std::vector<Case> cases = {
      {"unchanged", [] {}, true},
      {"replaced by another file",
       [&] {
         const std::string next = program + ".new";
         // The new file is written beside the old one and renamed over it. The running process
         // keeps its old file, while the path now leads to another; writing into the running
         // program directly would fail on Linux.
         std::ofstream(next, std::ios::binary) << bytes << "changed";
         std::filesystem::rename(next, program);
       },
       false},
      {"removed", [&] { std::filesystem::remove(program); }, false},
  };
  size_t refused = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing first gives each case a new file with the original bytes, whatever the previous
    // case left at the path.
    std::filesystem::remove(program);
    std::ofstream(program, std::ios::binary) << bytes;
    ::chmod(program.c_str(), 0755);
    ChildProcess peer;
    ASSERT_TRUE(peer.start({program, "client", path, "9", "--wait"}));
    // Until the child has executed the program, its exe link still names another one. Changing the
    // file before that could start the changed copy, or none, instead of altering a running
    // program.
    ASSERT_TRUE(eventually([&] {
      char target[4096];
      // readlink adds no terminating zero, so the string is built from the returned length.
      const auto n = ::readlink(fmt::format("/proc/{}/exe", peer.pid()).c_str(), target, sizeof target);
      return n > 0 && std::string(target, static_cast<size_t>(n)) == program;
    }));
    c.change();
    // The client is blocked reading a line from its standard input; this releases it to connect.
    peer.writeLine("go");
    EXPECT_EQ(peer.readLine(), "connected");
    auto next = peer.readLine();
    ASSERT_TRUE(next);
    if (c.admitted) {
      EXPECT_TRUE(next->starts_with("frame {\"welcome\"")) << *next;
    } else {
      EXPECT_EQ(*next, "eof");
      // The server's count runs on across the cases, so the expected values are 0, 1 and 2.
      ++refused;
    }
    EXPECT_EQ(server->stats().refusedPeers, refused);
  }
  server->stop();
}

// The agent checks its clients against the manifest the build signed: the
// built peer program is admitted, a copy with other bytes is not.
TEST_F(ControlProcessTest, AgentAdmitsOnlyProgramsOfTheBuildsSignedManifest) {
  ChildProcess agent;
  // The agent loads the manifest, its signature and the public key from this folder, and prints
  // "failed" instead of "ready" if they don't verify.
  ASSERT_TRUE(agent.start({testing::peerProgram(), "agent", path, "manifest", HOST_CONTROL_TEST_MANIFEST}));
  ASSERT_TRUE(agent.waitFor("ready"));
  ChildProcess signedPeer;
  ASSERT_TRUE(signedPeer.start({testing::peerProgram(), "client", path, "9"}));
  EXPECT_EQ(signedPeer.readLine(), "connected");
  auto welcome = signedPeer.readLine();
  ASSERT_TRUE(welcome);
  EXPECT_TRUE(welcome->starts_with("frame {\"welcome\"")) << *welcome;

  const std::string other = folder / "other-peer";
  {
    std::ifstream in(testing::peerProgram(), std::ios::binary);
    // Bytes appended to an executable don't stop it from running but do change its digest. The
    // temporary stream closes at the end of the statement; Linux won't execute a file that is
    // still open for writing.
    std::ofstream(other, std::ios::binary) << in.rdbuf() << "unsigned";
  }
  ::chmod(other.c_str(), 0755);
  ChildProcess unsignedPeer;
  ASSERT_TRUE(unsignedPeer.start({other, "client", path, "9"}));
  EXPECT_EQ(unsignedPeer.readLine(), "connected");
  // It could connect but got no frame, so it ran properly and was turned away by the agent.
  EXPECT_EQ(unsignedPeer.readLine(), "eof");
}

TEST_F(ControlProcessTest, StaleSocketOfAKilledAgentIsReplaced) {
  {
    ChildProcess agent;
    ASSERT_TRUE(startAgent(agent));
    // SIGKILL can't be handled, so the agent's teardown never runs and the socket file stays
    // behind.
    agent.kill(SIGKILL);
  }
  struct stat stale {};
  // Checks that the stale socket is really there; otherwise the second start would prove nothing.
  ASSERT_EQ(::lstat(path.c_str(), &stale), 0);
  ASSERT_TRUE(S_ISSOCK(stale.st_mode));
  EXPECT_FALSE(RawClient(path).connected());  // nobody answers on it
  ChildProcess next;
  ASSERT_TRUE(startAgent(next));
  struct stat fresh {};
  ASSERT_EQ(::lstat(path.c_str(), &fresh), 0);
  EXPECT_EQ(fresh.st_mode & 0777, 0600u);
  RawClient raw(path);
  // An answer to hello shows that the file at the path now belongs to the running agent and isn't
  // the leftover.
  ASSERT_TRUE(raw.hello(9));
  EXPECT_TRUE(raw.readFrame());
}

TEST_F(ControlProcessTest, OfTwoAgentsStartedAtOnceOneServesAndOneGivesUp) {
  // Which agent wins depends on timing, so the race is run five times.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    ChildProcess a, b;
    ASSERT_TRUE(a.start({testing::peerProgram(), "agent", path, "user"}));
    ASSERT_TRUE(b.start({testing::peerProgram(), "agent", path, "user"}));
    // Each agent prints its first line once its start has been decided, so reading both waits for
    // the outcome of the race.
    auto first = a.readLine(), second = b.readLine();
    ASSERT_TRUE(first && second);
    std::vector<std::string> lines{*first, *second};
    // Either agent may win. Sorting puts "already-running" before "ready", so one comparison
    // covers both outcomes.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"already-running", "ready"}));
    ChildProcess& quitter = *first == "ready" ? b : a;
    EXPECT_EQ(quitter.wait(), 0);
    // Done after the loser has exited, so it also shows that the loser didn't take the winner's
    // socket away with it.
    RawClient raw(path);
    ASSERT_TRUE(raw.hello(9));
    EXPECT_TRUE(raw.readFrame());
  }
}

TEST_F(ControlProcessTest, SocatHoldingAConnectionOpenBlocksNobody) {
  ChildProcess agent;
  ASSERT_TRUE(startAgent(agent));
  ChildProcess socat;
  // With -u socat only copies from the socket to its output, so it never sends a hello.
  ASSERT_TRUE(socat.start({"/usr/bin/socat", "-u", "UNIX-CONNECT:" + path, "-"}));
  // socat is connected and silent once the agent has accepted it.
  ASSERT_TRUE(eventually([&] {
    // Standard input, output and error make three descriptors, and the socket is the fourth. The
    // existence check comes first because the directory iterator throws on a missing folder.
    return std::filesystem::exists(fmt::format("/proc/{}/fd", socat.pid())) &&
           std::distance(std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", socat.pid())),
                         std::filesystem::directory_iterator()) >= 4;
  }));
  auto c = client();
  c->start();
  // The short limit is the point of the test: an agent stuck waiting for socat's hello would not
  // get this far in five seconds.
  EXPECT_TRUE(eventAs<ControlClient::Connected>(nextEvent(*c, io.io(), std::chrono::seconds(5))));
  EXPECT_TRUE(eventAs<ControlClient::Snapshot>(nextEvent(*c, io.io(), std::chrono::seconds(5))));
  // A full request and answer shows that the agent serves this client beyond the greeting while
  // socat stays connected.
  EXPECT_EQ(sendAndWait(*c, ControlRequest::selectDisplay(1)), ControlResult::ok());
  c->stop();
}

}  // namespace
}  // namespace halvern::host_control
