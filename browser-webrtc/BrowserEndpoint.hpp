#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "browser-webrtc/BrowserTransport.hpp"
#include "browser-webrtc/src/lib/halvern_webrtc.h"

namespace halvern::browser_webrtc {

// The library's sixteen functions; tests swap in their own.
struct HostLibraryApi {
  decltype(&hvw_host_start) hostStart = &hvw_host_start;
  decltype(&hvw_host_start_with_certificate) hostStartWithCertificate = &hvw_host_start_with_certificate;
  decltype(&hvw_host_free) hostFree = &hvw_host_free;
  decltype(&hvw_generate_certificate) generateCertificate = &hvw_generate_certificate;
  decltype(&hvw_set_ice_servers) setIceServers = &hvw_set_ice_servers;
  decltype(&hvw_accept_offer) acceptOffer = &hvw_accept_offer;
  decltype(&hvw_add_remote_candidate) addRemoteCandidate = &hvw_add_remote_candidate;
  decltype(&hvw_restart_ice) restartIce = &hvw_restart_ice;
  decltype(&hvw_send) send = &hvw_send;
  decltype(&hvw_buffered_amount) bufferedAmount = &hvw_buffered_amount;
  decltype(&hvw_close_session) closeSession = &hvw_close_session;
  decltype(&hvw_rtt_micros) rttMicros = &hvw_rtt_micros;
  decltype(&hvw_remote_addresses) remoteAddresses = &hvw_remote_addresses;
  decltype(&hvw_relayed_addresses) relayedAddresses = &hvw_relayed_addresses;
  decltype(&hvw_remote_fingerprint) remoteFingerprint = &hvw_remote_fingerprint;
  decltype(&hvw_string_free) stringFree = &hvw_string_free;
};

// The agent's handle on the WebRTC host library: one host, typed calls,
// typed events, failures as values. It keeps no state but the host handle
// and the event sink, and no lock: the host serialises calls.
//
// Events reach `onEvent` on the host's I/O thread, one at a time and in
// order, with no library lock held: the handler MAY call the endpoint's
// operations, but must not drop the last reference to the endpoint (that
// waits for the I/O thread).
class BrowserEndpoint final : public BrowserTransport {
 public:
  using Api = HostLibraryApi;


  struct Event {
    enum class Kind : uint8_t { connected, channelOpen, message, closed, peerAlive };
    Kind kind = Kind::connected;
    uint64_t session = 0;
    Channel channel = Channel::video;  // channelOpen and message only
    std::vector<uint8_t> bytes;        // message only: the endpoint's own copy
    bool operator==(const Event&) const = default;
  };

  // The DTLS certificate and its private key, both DER.
  struct Certificate {
    std::vector<uint8_t> der;
    std::vector<uint8_t> privateKey;

    // One call of the library's certificate maker, into 2048-byte buffers.
    [[nodiscard]] static std::expected<Certificate, Failure> generate(const Api& api = Api{});
    // "sha-256 " and the 32 SHA-256 bytes of `der` as upper-case hex pairs joined by ":".
    [[nodiscard]] std::string fingerprint() const;
    // The stored form: {"der":"<base64>","privateKey":"<base64>"}.
    [[nodiscard]] std::string encode() const;
    // Both members required, as standard base64; other members are ignored.
    [[nodiscard]] static std::optional<Certificate> decode(std::string_view json);
    bool operator==(const Certificate&) const = default;
  };

  using EventHandler = std::function<void(const Event&)>;

  struct Options {
    uint16_t port = 0;
    std::vector<std::string> stunServers;
    bool includeLoopback = false;
    bool relayOnly = false;
    std::optional<Certificate> certificate;
  };

  // A started endpoint, or `startFailed`.
  [[nodiscard]] static std::expected<std::shared_ptr<BrowserEndpoint>, Failure> make(Options options,
                                                                                     EventHandler onEvent,
                                                                                     Api api = Api{});
  // Frees the host (waiting for its I/O thread), then the sink.
  ~BrowserEndpoint() override;
  BrowserEndpoint(const BrowserEndpoint&) = delete;
  BrowserEndpoint& operator=(const BrowserEndpoint&) = delete;

  [[nodiscard]] static std::optional<Channel> channelFromRaw(uint32_t raw);

  std::expected<std::pair<uint64_t, std::string>, Failure> accept(std::string_view offer) override;
  std::expected<void, Failure> addRemoteCandidate(std::string_view candidate, uint64_t session) override;
  std::expected<std::string, Failure> restartIce(std::string_view offer, uint64_t session) override;
  // The bytes are lent for the call; the host copies them.
  std::expected<SendResult, Failure> send(std::span<const uint8_t> bytes, uint64_t session, Channel channel) override;
  std::expected<SendResult, Failure> send(const std::vector<uint8_t>& bytes, uint64_t session,
                                          Channel channel) override;
  std::optional<int64_t> bufferedAmount(uint64_t session, Channel channel) override;
  std::optional<double> roundTrip(uint64_t session) override;
  void close(uint64_t session) override;
  std::optional<std::string> remoteFingerprint(uint64_t session) override;
  std::vector<std::string> remoteAddresses(uint64_t session) override;
  void setIceServers(const std::vector<std::string>& stun, const std::vector<TurnServer>& turn) override;
  [[nodiscard]] std::vector<std::string> relayedAddresses();

  // Result codes as failures (0 is not a failure and maps to internal 0).
  [[nodiscard]] static Failure failureOf(int64_t code);

 private:
  class Sink;
  BrowserEndpoint(Api api, hvw_host* host, std::shared_ptr<Sink> sink);
  static void trampoline(void* user, int32_t type, uint64_t session, uint32_t channel, const uint8_t* data,
                         size_t length) noexcept;
  [[nodiscard]] std::optional<std::string> takeText(char* text) const;

  const Api api_;
  hvw_host* const host_;
  const std::shared_ptr<Sink> sink_;
};

}  // namespace halvern::browser_webrtc
