/*
 * Drains the calling thread's OpenSSL error queue into one message, oldest error first, so that
 * old entries are not blamed on a later failure.
 */
#include "browser-webrtc/src/stack/detail/OpenSslError.hpp"

#include <openssl/err.h>

#include <string>

namespace halvern::browser_webrtc::stack::detail {

std::string takeOpenSslError(const char* fallback) {
  std::string out;
  while (const unsigned long e = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(e, buffer, sizeof buffer);
    if (!out.empty()) out += "; ";
    out += buffer;
  }
  return out.empty() ? std::string(fallback) : out;
}

}  // namespace halvern::browser_webrtc::stack::detail
