#include "browser-webrtc/src/stun/TransactionId.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace halvern::browser_webrtc::stun {

RandomSource systemRandom() {
  return [](std::span<uint8_t> out) {
    size_t done = 0;
    while (done < out.size()) {
      const ssize_t got = ::getrandom(out.data() + done, out.size() - done, 0);
      if (got < 0) {
        if (errno == EINTR) continue;
        // Without randomness, transaction ids would be guessable; there is
        // no sound way to go on.
        std::abort();
      }
      done += static_cast<size_t>(got);
    }
  };
}

}  // namespace halvern::browser_webrtc::stun
