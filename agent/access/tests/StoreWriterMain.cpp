// Appends to an access log and a connection history as fast as it can, so a
// test can kill it in the middle of a save. Prints "ready" once started.
#include <cstdio>
#include <string>

#include "agent/access/AccessLogStore.hpp"
#include "agent/access/ConnectionHistoryStore.hpp"

int main(int argc, char** argv) {
  using namespace halvern;
  if (argc != 3) return 2;
  const double now = 1'750'000'000;
  agent::access::AccessLogStore log(std::string(argv[1]), now);
  agent::access::ConnectionHistoryStore history(std::string(argv[2]), now);
  std::puts("ready");
  std::fflush(stdout);
  for (long i = 0;; ++i) {
    host_control::AccessLogEntry e;
    e.at = now + static_cast<double>(i);
    e.email = "guest" + std::to_string(i) + "@example.org";
    e.deviceName = std::string(static_cast<size_t>(i % 300), 'd');
    log.append("r" + std::to_string(i), e, e.at);
    host_control::ConnectionEntry c;
    c.at = e.at;
    history.append(c, c.at);
  }
}
