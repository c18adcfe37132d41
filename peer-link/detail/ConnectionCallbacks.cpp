/*
 * Turns the C callbacks of ngtcp2 and GnuTLS into calls on one QuicConnection, found through the
 * user pointer the library hands back. The handlers run inside library calls the connection itself
 * makes, so they touch its members directly and take no lock. Most of the stream handlers end a
 * held ACK first, then pass the event on and return the connection's result to the library. Packet
 * protection and key handling go straight to ngtcp2's own crypto helpers.
 */
#include "peer-link/detail/ConnectionCallbacks.hpp"

#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <cstdlib>

#include "peer-link/detail/QuicConnection.hpp"

namespace halvern::peer_link::detail {
void randomBytes(uint8_t* out, size_t n) {
  // A failure cannot be reported from here, and rand() below has no return value either. Going on
  // would leave predictable or unset bytes in connection ids, so the process ends instead.
  if (gnutls_rnd(GNUTLS_RND_RANDOM, out, n) != 0) std::abort();
}

// Static trampolines back into the connection, from inside the library
// calls the connection makes. A friend of the connection.
struct Callbacks {
  // The cast is unchecked: the user pointer given to the library together with this table must be
  // the QuicConnection itself, not its core or its host.
  static QuicConnection& self(void* user) { return *static_cast<QuicConnection*>(user); }

  static void rand(uint8_t* dest, size_t len, const ngtcp2_rand_ctx*) noexcept {
    randomBytes(dest, len);
  }
  // The handlers are noexcept because the callers are C code, which an exception must not unwind
  // through; one that escapes ends the process.
  static int newConnectionId(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t cidlen,
                             void* user) noexcept {
    auto& c = self(user);
    cid->datalen = cidlen;
    randomBytes(cid->data, cidlen);
    // The token is computed from the id, so the id's length and bytes must be complete before this
    // call.
    c.host_->statelessResetToken(token, *cid);
    c.issueId(*cid);
    return 0;
  }
  static int removeConnectionId(ngtcp2_conn*, const ngtcp2_cid* cid, void* user) noexcept {
    auto& c = self(user);
    // Ids are raw bytes and may contain zeros, so the key is built with an explicit length. A
    // string made from the pointer alone would stop at the first zero and miss the entry.
    std::string key(reinterpret_cast<const char*>(cid->data), cid->datalen);
    // Both records of the id go together: the connection's own list here, and the endpoint's
    // routing entry through the host below.
    std::erase(c.cids_, key);
    c.host_->connectionIdRetired(base::ByteView(cid->data, cid->datalen));
    return 0;
  }
  static int handshakeCompleted(ngtcp2_conn*, void* user) noexcept {
    // The server has checked the client's certificate by now; the client
    // waits for confirmation, since its handshake completes before the
    // server has looked at the client's certificate.
    auto& c = self(user);
    // If established() returns false, the callback failure makes the library call in progress
    // fail, so the handshake does not go on. On a client this handler does nothing and
    // handshakeConfirmed does the work.
    if (c.server_ && !c.established()) return NGTCP2_ERR_CALLBACK_FAILURE;
    return 0;
  }
  static int handshakeConfirmed(ngtcp2_conn*, void* user) noexcept {
    auto& c = self(user);
    if (!c.server_ && !c.established()) return NGTCP2_ERR_CALLBACK_FAILURE;
    return 0;
  }
  static int recvStreamData(ngtcp2_conn*, uint32_t flags, int64_t id, uint64_t, const uint8_t* data,
                            size_t len, void* user, void*) noexcept {
    // ackNow() comes before the handler, so the hold is ended even when the handler returns an
    // error. The other stream handlers keep the same order.
    self(user).ackHold_.ackNow();
    return self(user).onStreamData(flags, id, data, len);
  }
  static int ackedStreamData(ngtcp2_conn*, int64_t id, uint64_t offset, uint64_t len, void* user,
                             void*) noexcept {
    self(user).ackHold_.ackNow();
    return self(user).onStreamAcked(id, offset, len);
  }
  static int streamOpen(ngtcp2_conn*, int64_t id, void* user) noexcept {
    self(user).ackHold_.ackNow();
    return self(user).onStreamOpen(id);
  }
  static int streamClose(ngtcp2_conn*, uint32_t flags, int64_t id, uint64_t code, void* user,
                         void*) noexcept {
    self(user).ackHold_.ackNow();
    return self(user).onStreamClose(flags, id, code);
  }
  static int streamReset(ngtcp2_conn*, int64_t id, uint64_t, uint64_t code, void* user,
                         void*) noexcept {
    // The unnamed number before the code is the stream's final size, which is not passed on.
    self(user).ackHold_.ackNow();
    return self(user).onStreamReset(id, code);
  }
  static int extendStreamData(ngtcp2_conn*, int64_t id, uint64_t, void* user, void*) noexcept {
    self(user).ackHold_.ackNow();
    return self(user).onExtendStreamData(id);
  }
  static int extendLocalStreams(ngtcp2_conn*, uint64_t, void* user) noexcept {
    self(user).ackHold_.ackNow();
    // The peer has raised a stream limit, so opens that were waiting for one can be tried again.
    // The same handler serves both stream directions, and retryOpens() is not told which limit
    // moved.
    self(user).retryOpens();
    return 0;
  }
  static int recvStatelessReset(ngtcp2_conn*, const ngtcp2_pkt_stateless_reset*,
                                void* user) noexcept {
    // Only a note is made here, because the library is still in the middle of reading the packet.
    self(user).resetSeen_ = true;
    return 0;
  }
  static int recvDatagram(ngtcp2_conn*, uint32_t, const uint8_t* data, size_t len,
                          void* user) noexcept {
    // Unlike the stream handlers, this one does not call ackNow(), so an arriving datagram does
    // not by itself end a held ACK here.
    return self(user).onDatagram(data, len);
  }
  static int lostDatagram(ngtcp2_conn*, uint64_t, void* user) noexcept {
    // A lost datagram is counted under lostPackets, one for each call.
    ++self(user).stats_.lostPackets;
    self(user).ackHold_.ackNow();
    return 0;
  }

  // GnuTLS certificate check; the session's pointer is ngtcp2's conn_ref.
  static int verify(gnutls_session_t session) noexcept {
    auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
    // Without a connection to check against, the certificate is refused: any nonzero result makes
    // GnuTLS fail the handshake.
    if (!ref || !ref->user_data) return -1;
    return static_cast<QuicConnection*>(ref->user_data)->verifyPeer(session) ? 0 : -1;
  }

  static const ngtcp2_callbacks& table(bool server) {
    // Both tables are built once, on first use, and live until the program ends, so the returned
    // reference stays valid for every connection. Index 0 is the client's table, index 1 the
    // server's.
    static const ngtcp2_callbacks tables[2] = {make(false), make(true)};
    return tables[server ? 1 : 0];
  }
  static ngtcp2_callbacks make(bool server) {
    // Value initialization leaves each callback not set below null, which is how the library knows
    // that an optional one is absent.
    ngtcp2_callbacks cb{};
    if (server) {
      cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
    } else {
      cb.client_initial = ngtcp2_crypto_client_initial_cb;
      // Only a client can receive a Retry packet, so the server table leaves this null.
      cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
    }
    cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    cb.encrypt = ngtcp2_crypto_encrypt_cb;
    cb.decrypt = ngtcp2_crypto_decrypt_cb;
    cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
    cb.update_key = ngtcp2_crypto_update_key_cb;
    cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    cb.rand = rand;
    cb.get_new_connection_id = newConnectionId;
    cb.remove_connection_id = removeConnectionId;
    cb.handshake_completed = handshakeCompleted;
    cb.handshake_confirmed = handshakeConfirmed;
    cb.recv_stream_data = recvStreamData;
    cb.acked_stream_data_offset = ackedStreamData;
    cb.stream_open = streamOpen;
    cb.stream_close = streamClose;
    cb.stream_reset = streamReset;
    cb.extend_max_stream_data = extendStreamData;
    cb.extend_max_local_streams_bidi = extendLocalStreams;
    cb.extend_max_local_streams_uni = extendLocalStreams;
    cb.recv_stateless_reset = recvStatelessReset;
    cb.recv_datagram = recvDatagram;
    cb.lost_datagram = lostDatagram;
    return cb;
  }
};


const ngtcp2_callbacks& callbackTable(bool server) { return Callbacks::table(server); }

gnutls_certificate_verify_function* certificateCheck() { return Callbacks::verify; }

}  // namespace halvern::peer_link::detail
