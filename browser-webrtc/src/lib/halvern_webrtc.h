/* The WebRTC host library's C interface: sixteen functions. Result codes:
 * 0 success, -1 bad argument, -2 text refused (offer, candidate, ICE
 * restart), -3 no such session, -4 channel not open, -5 no room, -6
 * operating-system I/O error, -7 internal failure. Texts returned by the
 * library belong to the caller and go back through hvw_string_free once.
 *
 * Threads: every function but hvw_host_free may be called from any thread.
 * The event callback runs only on the host's I/O thread, one event at a
 * time, in order, with no library lock held; it may call any function of
 * its own host except hvw_host_free. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct hvw_host hvw_host;

enum {
  HVW_EVENT_CONNECTED = 1,
  HVW_EVENT_CHANNEL_OPEN = 2,
  HVW_EVENT_MESSAGE = 3,
  HVW_EVENT_CLOSED = 4,
  HVW_EVENT_PEER_ALIVE = 5,
};

enum {
  HVW_FLAG_INCLUDE_LOOPBACK = 1,
  HVW_FLAG_RELAY_ONLY = 2,
};

/* `data` and `length` are meaningful for HVW_EVENT_MESSAGE only; the bytes
 * are valid until the callback returns. */
typedef void (*hvw_event_callback)(void* user, int32_t type, uint64_t session, uint32_t channel, const uint8_t* data,
                                   size_t length);

hvw_host* hvw_host_start(uint16_t port, uint32_t flags, const char* stun_servers, hvw_event_callback callback,
                         void* user);
hvw_host* hvw_host_start_with_certificate(uint16_t port, uint32_t flags, const char* stun_servers,
                                          const uint8_t* certificate_der, size_t certificate_length,
                                          const uint8_t* key_der, size_t key_length, hvw_event_callback callback,
                                          void* user);
void hvw_host_free(hvw_host* host);
int32_t hvw_generate_certificate(uint8_t* certificate_der, size_t certificate_capacity, size_t* certificate_length,
                                 uint8_t* key_der, size_t key_capacity, size_t* key_length);
int32_t hvw_set_ice_servers(hvw_host* host, const char* stun_servers, const char* turn_servers);
int32_t hvw_accept_offer(hvw_host* host, const char* offer, uint64_t* session, char** answer);
int32_t hvw_add_remote_candidate(hvw_host* host, uint64_t session, const char* candidate);
int32_t hvw_restart_ice(hvw_host* host, uint64_t session, const char* offer, char** answer);
int64_t hvw_send(hvw_host* host, uint64_t session, uint32_t channel, const uint8_t* data, size_t length);
int64_t hvw_buffered_amount(hvw_host* host, uint64_t session, uint32_t channel);
void hvw_close_session(hvw_host* host, uint64_t session);
int64_t hvw_rtt_micros(hvw_host* host, uint64_t session);
char* hvw_remote_addresses(hvw_host* host, uint64_t session);
char* hvw_relayed_addresses(hvw_host* host);
char* hvw_remote_fingerprint(hvw_host* host, uint64_t session);
void hvw_string_free(char* text);

#ifdef __cplusplus
}
#endif
