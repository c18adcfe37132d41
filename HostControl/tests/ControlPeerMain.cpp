// The other process of the control socket tests.
//
//   agent  <socket> user|manifest [manifest-folder]   serve until SIGTERM
//   client <socket> <version> [--wait]                 speak raw frames
//
// The agent prints "ready" once it listens, "already-running" (exit 0) when
// another agent serves, "failed" (exit 70) otherwise, and exits 75 on
// SIGTERM. The client prints "connected" or "connect-failed", then
// "frame <json>" per frame received and "eof" at the end; with --wait it
// connects only after a line on its standard input.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>

#include "HostControl/AgentModel.hpp"
#include "HostControl/ControlServer.hpp"
#include "HostControl/FrameCodec.hpp"
#include "HostControl/HostBundleLayout.hpp"
#include "HostControl/HostPaths.hpp"
#include "HostControl/linux/ProcessPeerInspector.hpp"

using namespace halvern;
using namespace halvern::host_control;

namespace {

// A file that can't be opened gives an empty string and no error, so loadManifest leaves a missing
// file to the verification step.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// std::endl flushes each line. Through a pipe, standard output is block buffered, and a parent
// waiting for "ready" would otherwise see nothing until exit.
void say(const std::string& line) {
  std::cout << line << std::endl;
}

// Gives scripted answers by request kind. Of the kinds handled here only setKeepAwake changes the
// model; a kind without its own branch is answered ok.
class Agent final : public ControlHandler {
 public:
  explicit Agent(boost::asio::io_context& io) : io_(io), model_("9.1 (test)", "Test Mac", false, std::nullopt) {}
  // Filled in after the server exists, because the server's creation takes this handler as an
  // argument. Being weak, it doesn't keep the server alive from here.
  std::weak_ptr<ControlServer> server;

  // Each branch calls done once, either before returning or later from the timer.
  void handle(ControlRequest request, std::function<void(ControlResult)> done) override {
    using K = ControlRequest::Kind;
    if (request.kind == K::setKeepAwake) {
      bool changed = false;
      HostSnapshot copy;
      {
        // The snapshot is copied under the lock and used after its release. currentSnapshot takes
        // the same non-recursive mutex, so calling out while holding it could deadlock.
        std::lock_guard lock(mutex_);
        PowerStatus power;
        power.keepAwake = request.value;
        changed = model_.apply(AgentModel::PowerChanged{power});
        copy = model_.snapshot();
      }
      // The result goes out before the broadcast, the order the client test expects. A request
      // that leaves the model unchanged causes no push.
      done(ControlResult::ok());
      if (auto s = server.lock(); s && changed) s->broadcast(copy);
      return;
    }
    if (request.kind == K::selectDisplay) {
      done(request.display == 1 ? ControlResult::ok() : ControlResult::failed(ControlFailure::invalid));
      return;
    }
    if (request.kind == K::setGuestSound) {
      // Answers late, so a later request overtakes it.
      auto timer = std::make_shared<boost::asio::steady_timer>(io_, std::chrono::milliseconds(300));
      timer->async_wait([timer, done](const boost::system::error_code&) { done(ControlResult::ok()); });
      return;
    }
    if (request.kind == K::signIn) {
      done(ControlResult::failed(ControlFailure::macIdentityChanged));
      return;
    }
    done(ControlResult::ok());
  }
  HostSnapshot currentSnapshot() override {
    std::lock_guard lock(mutex_);
    return model_.snapshot();
  }

 private:
  boost::asio::io_context& io_;
  std::mutex mutex_;
  AgentModel model_;
};

std::optional<InstallManifest> loadManifest(const std::string& folder) {
  const std::string body = readFile(folder + "/install-manifest.json");
  const std::string signature = readFile(folder + "/install-manifest.sig");
  const std::string key = readFile(folder + "/install-manifest.pub");
  // Verification covers the exact bytes read, so the body must not be reformatted before this
  // call.
  auto manifest = InstallManifest::verify(base::asBytes(body), base::asBytes(signature), base::asBytes(key));
  if (!manifest) return std::nullopt;
  return *manifest;
}

// The manifest is loaded before the server is created, so a bad one ends with 70 without touching
// the socket path.
int runAgent(const std::string& path, const std::string& mode, const std::string& folder) {
  boost::asio::io_context io;
  std::optional<InstallManifest> manifest;
  if (mode == "manifest") {
    manifest = loadManifest(folder);
    if (!manifest) {
      say("failed");
      return 70;
    }
  }
  ProcessPeerInspector inspector(manifest);
  // In manifest mode a client must match the app identifier; in user mode neither part of the
  // policy is set.
  PeerPolicy clients = mode == "manifest" ? PeerPolicy(std::string(HostBundleLayout::appIdentifier), std::nullopt)
                                          : PeerPolicy(std::nullopt, std::nullopt);
  PeerPolicy incumbent = mode == "manifest" ? PeerPolicy::sameProgram(inspector) : PeerPolicy(std::nullopt, std::nullopt);
  auto agent = std::make_shared<Agent>(io);
  auto server = ControlServer::create(io, path, clients, incumbent, "9.1 (test)", agent, inspector,
                                      base::Logger("control"), ControlServer::Config{});
  // Linked before start, so that a setKeepAwake request finds the server to broadcast through.
  agent->server = server;
  auto started = server->start();
  if (!started) {
    if (started.error().kind == ControlSocketError::Kind::alreadyRunning) {
      say("already-running");
      return 0;
    }
    say("failed");
    return 70;
  }
  say("ready");
  boost::asio::signal_set signals(io, SIGTERM, SIGINT);
  int code = 0;
  // Capturing code by reference works because run returns before it leaves scope. The pending wait
  // also keeps run going while no client is connected.
  signals.async_wait([&](const boost::system::error_code&, int) {
    code = 75;
    io.stop();
  });
  io.run();
  server->stop();  // the io_context has stopped: the teardown runs here
  return code;
}

// Works on the bare socket with the codec, so a test sees each frame body as sent, and a refusal
// as a plain end.
int runClient(const std::string& path, int64_t version, bool wait) {
  if (wait) {
    std::string line;
    std::getline(std::cin, line);
  }
  auto address = socketAddress(path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (!address || fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) != 0) {
    say("connect-failed " + std::to_string(errno));
    return 1;
  }
  // Printed before anything is sent, so a peer that is turned away after connecting differs from
  // one that could not connect.
  say("connected");
  auto hello = FrameCodec::encode(ClientFrame{ClientFrame::Hello{version, "menu"}});
  // The server may have closed already. MSG_NOSIGNAL turns the SIGPIPE that would kill this
  // process into an ignored error, and "eof" is still printed.
  if (hello) (void)!::send(fd, hello->data(), hello->size(), MSG_NOSIGNAL);
  FrameReader reader;
  uint8_t buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    reader.append(base::ByteView(buffer, static_cast<size_t>(n)));
    // One read may bring several frames or part of one. The inner loop prints the complete ones,
    // then goes back to reading.
    for (;;) {
      auto body = reader.next();
      if (!body || !*body) break;
      say("frame " + std::string((*body)->begin(), (*body)->end()));
    }
  }
  say("eof");
  ::close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The folder matters in manifest mode only and is empty when omitted.
  if (argc >= 4 && std::string(argv[1]) == "agent") return runAgent(argv[2], argv[3], argc >= 5 ? argv[4] : "");
  if (argc >= 4 && std::string(argv[1]) == "client") {
    return runClient(argv[2], std::stoll(argv[3]), argc >= 5 && std::string(argv[4]) == "--wait");
  }
  std::fprintf(stderr, "usage: agent <socket> user|manifest [folder] | client <socket> <version> [--wait]\n");
  return 2;
}
