// The C boundary: argument checks, text conversion, error codes, and the
// one fault barrier that keeps every exception inside the library.
#include "browser-webrtc/src/lib/halvern_webrtc.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "browser-webrtc/src/lib/Host.hpp"
#include "browser-webrtc/src/lib/IceServerLists.hpp"
#include "browser-webrtc/src/lib/detail/Utf8Lossy.hpp"
#include "browser-webrtc/src/stack/Certificate.hpp"

// Owns the Host behind the opaque handle that callers hold. Deleting the wrapper runs the Host
// destructor and so ends the I/O thread.
struct hvw_host {
  std::unique_ptr<halvern::browser_webrtc::Host> host;
};

namespace {

using halvern::browser_webrtc::Host;
using halvern::browser_webrtc::HostError;
using halvern::browser_webrtc::HostEvent;
namespace base = halvern::base;

// Results share one signed number with counts and times, so each failure is negative and zero or
// more means success. The 64-bit calls depend on that split.
constexpr int32_t kOk = 0;
constexpr int32_t kArgument = -1;
constexpr int32_t kRefused = -2;
constexpr int32_t kUnknownSession = -3;
constexpr int32_t kChannelNotOpen = -4;
constexpr int32_t kNoRoom = -5;
constexpr int32_t kIo = -6;
constexpr int32_t kInternal = -7;

// Only the kind crosses the boundary; the message and the errno in the error are dropped here. The
// switch has no default label, so a compiler can warn about a new kind, and the last return covers
// a value outside the enumerators.
int32_t codeOf(const HostError& e) {
  switch (e.kind) {
    case HostError::Kind::Io: return kIo;
    case HostError::Kind::Negotiation: return kRefused;
    case HostError::Kind::Stack: return kInternal;
    case HostError::Kind::UnknownSession: return kUnknownSession;
    case HostError::Kind::ChannelNotOpen: return kChannelNotOpen;
  }
  return kInternal;
}

// Runs `body`; any exception becomes `onFault`.
template <typename R, typename F>
R guarded(R onFault, F&& body) noexcept {
  // An exception that left a C function would end the process here, because the function is
  // noexcept. Allocation failures in the text conversions inside `body` end in the catch as well.
  // Callers name R themselves where the body's own type differs, as with 32-bit codes in a 64-bit
  // result.
  try {
    return body();
  } catch (...) {
    return onFault;
  }
}
template <typename F>
void guardedVoid(F&& body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

std::string textIn(const char* text) { return halvern::browser_webrtc::detail::decodeUtf8Lossy(text); }

// Keeps null apart from an empty text: null gives no value, "" gives an empty string.
std::optional<std::string> optionalTextIn(const char* text) {
  if (!text) return std::nullopt;
  return textIn(text);
}

// A caller-owned copy; null when the text holds a NUL byte.
char* textOut(std::string_view text) {
  // A C reader would stop at the first NUL and see a shortened text, so such a text is refused as
  // a whole.
  if (text.find('\0') != std::string_view::npos) return nullptr;
  // Allocated with malloc because hvw_string_free releases it with free; new[] here would not
  // match.
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (!out) return nullptr;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

// The comma goes in front of each address but the first, so no address gives "", one gives just
// itself, and two give "a,b".
std::string joinAddresses(const std::vector<base::SocketAddress>& addresses) {
  std::string out;
  for (const auto& a : addresses) {
    if (!out.empty()) out += ',';
    out += base::formatSocketAddress(a);
  }
  return out;
}

// Gives the callback a valid address to receive when there are no bytes to point at.
const uint8_t kPlaceholder = 0;

// Shared by both start functions and run inside their guarded call. It returns null for each
// failure, so the caller doesn't learn the reason.
hvw_host* start(uint16_t port, uint32_t flags, const char* stun, std::optional<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> certificate,
                hvw_event_callback callback, void* user) {
  Host::Options options;
  options.port = port;
  options.includeLoopback = (flags & HVW_FLAG_INCLUDE_LOOPBACK) != 0;
  options.relayOnly = (flags & HVW_FLAG_RELAY_ONLY) != 0;
  options.stunServers = halvern::browser_webrtc::parseStunList(optionalTextIn(stun));
  options.certificate = std::move(certificate);
  // Without a callback the sink stays an empty function. With one, `user` is captured as a bare
  // pointer, so what it points to must live until the host is freed.
  if (callback) {
    options.sink = [callback, user](const HostEvent& e) {
      const bool message = e.kind == HostEvent::Kind::Message;
      // The data of an empty vector may be null, so an empty message and the other event kinds
      // pass the placeholder with length 0. The callback thus never gets a null pointer. Real
      // bytes belong to the event, and a callback that wants to keep them must copy them.
      const uint8_t* data = message && !e.bytes.empty() ? e.bytes.data() : &kPlaceholder;
      callback(user, static_cast<int32_t>(e.kind), e.session, e.channel, data, message ? e.bytes.size() : 0);
    };
  }
  auto host = Host::start(std::move(options));
  if (!host) return nullptr;
  // If this allocation throws, the unique_ptr still owns the running host and shuts it down while
  // the exception travels to guarded.
  return new hvw_host{std::move(*host)};
}

}  // namespace

extern "C" {

hvw_host* hvw_host_start(uint16_t port, uint32_t flags, const char* stun_servers, hvw_event_callback callback,
                         void* user) {
  return guarded<hvw_host*>(nullptr, [&] { return start(port, flags, stun_servers, std::nullopt, callback, user); });
}

hvw_host* hvw_host_start_with_certificate(uint16_t port, uint32_t flags, const char* stun_servers,
                                          const uint8_t* certificate_der, size_t certificate_length,
                                          const uint8_t* key_der, size_t key_length, hvw_event_callback callback,
                                          void* user) {
  return guarded<hvw_host*>(nullptr, [&]() -> hvw_host* {
    // An absent certificate or key is refused, not replaced by a generated pair as in
    // hvw_host_start.
    if (!certificate_der || !key_der || certificate_length == 0 || key_length == 0) return nullptr;
    std::pair<std::vector<uint8_t>, std::vector<uint8_t>> certificate{
        std::vector<uint8_t>(certificate_der, certificate_der + certificate_length),
        std::vector<uint8_t>(key_der, key_der + key_length)};
    return start(port, flags, stun_servers, std::move(certificate), callback, user);
  });
}

void hvw_host_free(hvw_host* host) {
  // Returns after the I/O thread has been joined, so no callback uses `user` from then on. Null
  // does nothing.
  guardedVoid([&] { delete host; });
}

int32_t hvw_generate_certificate(uint8_t* certificate_der, size_t certificate_capacity, size_t* certificate_length,
                                 uint8_t* key_der, size_t key_capacity, size_t* key_length) {
  return guarded(kInternal, [&] {
    if (!certificate_der || !certificate_length || !key_der || !key_length) return kArgument;
    const auto made = halvern::browser_webrtc::stack::Certificate::generate();
    if (!made) return kInternal;
    const auto der = made->certificateDer();
    const auto key = made->privateKeyDer();
    if (der.empty() || key.empty()) return kInternal;
    // Both sizes are checked before either copy. If the certificate fits and the key does not,
    // neither buffer is touched and the lengths stay unset.
    if (der.size() > certificate_capacity || key.size() > key_capacity) return kNoRoom;
    std::memcpy(certificate_der, der.data(), der.size());
    std::memcpy(key_der, key.data(), key.size());
    *certificate_length = der.size();
    *key_length = key.size();
    return kOk;
  });
}

int32_t hvw_set_ice_servers(hvw_host* host, const char* stun_servers, const char* turn_servers) {
  return guarded(kInternal, [&] {
    if (!host) return kArgument;
    // The parsers take views of the temporary strings, which live until this whole statement ends,
    // and return lists that own their data. A null text gives an empty list, which removes the
    // servers of that type.
    host->host->setIceServers(halvern::browser_webrtc::parseStunList(optionalTextIn(stun_servers)),
                              halvern::browser_webrtc::parseTurnLines(optionalTextIn(turn_servers)));
    return kOk;
  });
}

int32_t hvw_accept_offer(hvw_host* host, const char* offer, uint64_t* session, char** answer) {
  return guarded(kInternal, [&] {
    if (!host || !offer || !session || !answer) return kArgument;
    auto accepted = host->host->accept(textIn(offer));
    if (!accepted) return codeOf(accepted.error());
    char* text = textOut(accepted->second);
    // The caller would never learn the id of this session, so it is closed before the error is
    // returned. Both outputs are written only on success.
    if (!text) {
      host->host->close(accepted->first);
      return kInternal;
    }
    *session = accepted->first;
    *answer = text;
    return kOk;
  });
}

int32_t hvw_add_remote_candidate(hvw_host* host, uint64_t session, const char* candidate) {
  return guarded(kInternal, [&] {
    if (!host || !candidate) return kArgument;
    const auto added = host->host->addRemoteCandidate(session, textIn(candidate));
    return added ? kOk : codeOf(added.error());
  });
}

int32_t hvw_restart_ice(hvw_host* host, uint64_t session, const char* offer, char** answer) {
  return guarded(kInternal, [&] {
    if (!host || !offer || !answer) return kArgument;
    const auto restarted = host->host->restartIce(session, textIn(offer));
    if (!restarted) return codeOf(restarted.error());
    char* text = textOut(*restarted);
    if (!text) return kInternal;
    *answer = text;
    return kOk;
  });
}

int64_t hvw_send(hvw_host* host, uint64_t session, uint32_t channel, const uint8_t* data, size_t length) {
  return guarded<int64_t>(kInternal, [&]() -> int64_t {
    // Null data is accepted only with length 0 and then sends an empty message.
    if (!host || channel > 2 || (!data && length != 0)) return kArgument;
    const auto sent = host->host->send(session, channel, std::span<const uint8_t>(data, data ? length : 0));
    if (!sent) return codeOf(sent.error());
    // A full buffer is no error inside Host, which reports it as false, but becomes a code here.
    // On success the result is the number of bytes buffered on the channel.
    if (!sent->first) return kNoRoom;
    return static_cast<int64_t>(sent->second);
  });
}

int64_t hvw_buffered_amount(hvw_host* host, uint64_t session, uint32_t channel) {
  return guarded<int64_t>(kInternal, [&]() -> int64_t {
    if (!host || channel > 2) return kArgument;
    const auto amount = host->host->bufferedAmount(session, channel);
    if (!amount) return codeOf(amount.error());
    return static_cast<int64_t>(*amount);
  });
}

void hvw_close_session(hvw_host* host, uint64_t session) {
  guardedVoid([&] {
    if (host) host->host->close(session);
  });
}

int64_t hvw_rtt_micros(hvw_host* host, uint64_t session) {
  return guarded<int64_t>(kInternal, [&]() -> int64_t {
    if (!host) return kArgument;
    const auto rtt = host->host->rttMicros(session);
    if (!rtt) return codeOf(rtt.error());
    // Zero means that the session exists but has no round-trip time yet.
    if (!*rtt) return 0;
    // A value above the signed maximum would turn negative in the cast and read as an error code,
    // so it is capped.
    return static_cast<int64_t>(std::min<uint64_t>(**rtt, std::numeric_limits<int64_t>::max()));
  });
}

char* hvw_remote_addresses(hvw_host* host, uint64_t session) {
  return guarded<char*>(nullptr, [&]() -> char* {
    if (!host) return nullptr;
    const auto addresses = host->host->remoteAddresses(session);
    if (!addresses) return nullptr;
    // A known session without addresses gives an empty string that must still be freed; null means
    // failure.
    return textOut(joinAddresses(*addresses));
  });
}

char* hvw_relayed_addresses(hvw_host* host) {
  return guarded<char*>(nullptr, [&]() -> char* {
    if (!host) return nullptr;
    return textOut(joinAddresses(host->host->relayedAddresses()));
  });
}

char* hvw_remote_fingerprint(hvw_host* host, uint64_t session) {
  return guarded<char*>(nullptr, [&]() -> char* {
    if (!host) return nullptr;
    const auto fingerprint = host->host->remoteFingerprint(session);
    if (!fingerprint) return nullptr;
    return textOut(*fingerprint);
  });
}

// Takes the strings made by textOut. Null is allowed, since free ignores it.
void hvw_string_free(char* text) { std::free(text); }

}  // extern "C"
