#pragma once

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>

#include <cstddef>
#include <cstdint>

namespace halvern::peer_link::detail {

// The library's callback tables, client and server.
[[nodiscard]] const ngtcp2_callbacks& callbackTable(bool server);
// The TLS certificate check of every connection's peer.
[[nodiscard]] gnutls_certificate_verify_function* certificateCheck();
// Random bytes from the system's generator; aborts when it has none.
void randomBytes(uint8_t* out, size_t n);

}  // namespace halvern::peer_link::detail
