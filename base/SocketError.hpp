#pragma once

#include <expected>
#include <string>

namespace halvern::base {

// A failure of a socket or of an address text: what failed, a text for
// people (it names the address and the system's reason) and the errno value
// behind it, 0 when there is none.
struct SocketError {
  enum class Kind {
    invalidAddress,  // an address text that does not parse
    bind,            // a socket could not be opened, set up or bound
    receive,         // nothing was read (EAGAIN in `code`: nothing is waiting)
  };

  Kind kind;
  std::string message;
  int code = 0;

  friend bool operator==(const SocketError&, const SocketError&) = default;
};

template <typename T>
using SocketResult = std::expected<T, SocketError>;

[[nodiscard]] inline std::unexpected<SocketError> socketFailure(SocketError::Kind kind, std::string message,
                                                                int code = 0) {
  return std::unexpected(SocketError{kind, std::move(message), code});
}

}  // namespace halvern::base
