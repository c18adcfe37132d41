// halvern-relay: one relay server process. Logs go to stderr (the journal
// under systemd); the first line on stdout names the bound ports.
#include <utility>  // before Asio, for g++ 12
#include <boost/asio.hpp>

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/Clock.hpp"
#include "peer-link/relay/linux/RelayServer.hpp"

namespace {

using halvern::peer_link::relay::RelayServer;

// Goes to stderr because a parent process may be parsing stdout for the port line.
void usage() {
  std::fputs(
      "usage: halvern-relay --cert FILE --key FILE [--listen ADDR] [--https-port N]\n"
      "                     [--probe-port N | --no-probe] [--max-clients N] [--max-handshakes N]\n"
      "                     [--max-payload BYTES] [--max-queue BYTES] [--idle-timeout S] [--keep-alive S]\n",
      stderr);
}

// Accepts plain decimal digits up to and including `max`. from_chars takes no sign or leading
// space for an unsigned type, and the end check refuses a tail, so "80x" fails although 80 was
// read. Empty or overflowing text fails through `ec`. `out` is written only on success.
bool parseNumber(std::string_view text, uint64_t max, uint64_t& out) {
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > max) {
    return false;
  }
  out = value;
  return true;
}

}  // namespace

// Exit codes: 2 for a bad command line, 1 when the server can't start, 0 after a signal stopped
// it.
int main(int argc, char** argv) {
  RelayServer::Config config;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    // Handled before the value check because this flag takes no value. Flags apply in order, so a
    // later --probe-port turns the probe back on.
    if (flag == "--no-probe") {
      config.probePort.reset();
      continue;
    }
    if (i + 1 >= argc) {
      usage();
      return 2;
    }
    const std::string_view value = argv[++i];
    uint64_t number = 0;
    // Each numeric branch parses inside its own condition. A failed parse, or a 0 where `number >
    // 0` is required, makes that condition false, matches no later flag and ends in the final
    // else, which reports the error.
    bool ok = true;
    if (flag == "--cert") {
      config.certificateFile = value;
    } else if (flag == "--key") {
      config.privateKeyFile = value;
    } else if (flag == "--listen") {
      config.listenAddress = value;
    } else if (flag == "--https-port" && (ok = parseNumber(value, 65535, number))) {
      config.httpsPort = static_cast<uint16_t>(number);
    } else if (flag == "--probe-port" && (ok = parseNumber(value, 65535, number))) {
      config.probePort = static_cast<uint16_t>(number);
    } else if (flag == "--max-clients" && (ok = parseNumber(value, 1'000'000, number)) && number > 0) {
      config.hub.maxClients = number;
    } else if (flag == "--max-handshakes" && (ok = parseNumber(value, 100'000, number)) && number > 0) {
      config.maxHandshakes = number;
    } else if (flag == "--max-payload" && (ok = parseNumber(value, 1 << 20, number)) && number > 0) {
      config.hub.maxPayloadSize = number;
    } else if (flag == "--max-queue" && (ok = parseNumber(value, 1 << 30, number)) && number > 0) {
      config.hub.maxQueuedBytes = number;
    } else if (flag == "--idle-timeout" && (ok = parseNumber(value, 86'400, number)) && number > 0) {
      // Seconds become microseconds. The largest value, 86,400, gives 86,400,000,000, so the
      // product needs 64 bits.
      config.hub.idleTimeoutMicros = number * 1'000'000;
    } else if (flag == "--keep-alive" && (ok = parseNumber(value, 86'400, number)) && number > 0) {
      config.hub.keepAliveMicros = number * 1'000'000;
    } else {
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr, "halvern-relay: bad flag or value: %.*s\n", static_cast<int>(flag.size()), flag.data());
      usage();
      return 2;
    }
  }
  if (config.certificateFile.empty() || config.privateKeyFile.empty()) {
    usage();
    return 2;
  }
  // Checked after the loop, so flag order doesn't matter and a value left at its default is
  // compared too. Equal values are refused: 10 and 10 fail, 9 and 10 pass.
  if (config.hub.keepAliveMicros >= config.hub.idleTimeoutMicros) {
    std::fputs("halvern-relay: --keep-alive must be shorter than --idle-timeout\n", stderr);
    return 2;
  }

  boost::asio::io_context context;
  // Declared before the server, as is the context, so both are destroyed after it.
  const halvern::base::UptimeClock clock;
  auto server = RelayServer::start(context, config, clock);
  if (!server) {
    std::fprintf(stderr, "halvern-relay: %s\n", server.error().c_str());
    return 1;
  }
  const auto probe = (*server)->probePort();
  // Reports the ports the server really has, which matters when 0 was asked for. The test helper
  // searches this line for "https port " and parses the digits after it, so keep that wording.
  std::printf("halvern-relay listening: https port %u, probe port %s\n", (*server)->httpsPort(),
              probe ? std::to_string(*probe).c_str() : "off");
  // Stdout is fully buffered when it is a pipe; without the flush a parent waiting for this line
  // would hang.
  std::fflush(stdout);

  boost::asio::signal_set signals(context, SIGTERM, SIGINT);
  // The handler runs inside context.run(), not in signal context, so stdio and the server can be
  // used here. Its captures by reference stay valid because run() returns before main's locals go.
  signals.async_wait([&](const boost::system::error_code& ec, int) {
    if (ec) {
      return;
    }
    // The counters are read before stop(), while the server is still running.
    const auto stats = (*server)->stats();
    std::fprintf(stderr,
                 "halvern-relay: stopping; %llu frames forwarded, %llu dropped, %llu proofs refused, "
                 "%llu clients cut off\n",
                 static_cast<unsigned long long>(stats.hub.framesForwarded),
                 static_cast<unsigned long long>(stats.hub.framesDropped),
                 static_cast<unsigned long long>(stats.hub.proofsRefused),
                 static_cast<unsigned long long>(stats.hub.clientsCutOff));
    (*server)->stop();
    // Makes run() return even if other handlers are still pending.
    context.stop();
  });
  context.run();
  return 0;
}
