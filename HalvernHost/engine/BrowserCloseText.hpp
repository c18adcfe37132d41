#pragma once

#include <string>

namespace halvern::halvern_host::engine {

// How the end of a browser connection is logged.
struct BrowserCloseText {
  std::string text;
  bool isError = false;
  bool operator==(const BrowserCloseText&) const = default;
};

// connected: ICE and DTLS completed; started: the session was admitted;
// probe: the ticket is a same-device check (whose failure to connect is
// expected, so it is no error).
[[nodiscard]] BrowserCloseText browserCloseText(bool connected, bool started, bool probe);

}  // namespace halvern::halvern_host::engine
