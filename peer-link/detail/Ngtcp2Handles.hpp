/*
 * Gives an ngtcp2_conn a unique_ptr owner that releases it with ngtcp2_conn_del instead of delete.
 */
#pragma once

#include <ngtcp2/ngtcp2.h>

#include <memory>

namespace halvern::peer_link::detail {

struct Ngtcp2ConnDeleter {
  void operator()(ngtcp2_conn* conn) const noexcept {
    if (conn) ngtcp2_conn_del(conn);
  }
};
using Ngtcp2Conn = std::unique_ptr<ngtcp2_conn, Ngtcp2ConnDeleter>;

}  // namespace halvern::peer_link::detail
