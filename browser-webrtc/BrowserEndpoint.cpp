/*
 * Wraps the C functions of the WebRTC host library in typed calls: text goes in null-terminated,
 * result codes come back as values or failures, and returned strings are copied and freed. make()
 * starts a host with the address of a Sink as its user pointer. The library passes that pointer to
 * trampoline(), which builds an Event from the raw arguments and hands it to the caller's handler.
 * The sink must therefore outlive the host. Certificates come from the same function table and can
 * be stored as JSON.
 */
#include "browser-webrtc/BrowserEndpoint.hpp"

#include <openssl/sha.h>

#include <fmt/format.h>

#include "base/Base64.hpp"
#include "base/Json.hpp"
#include "browser-webrtc/src/lib/detail/Utf8Lossy.hpp"

namespace halvern::browser_webrtc {
namespace {

using Failure = BrowserTransport::Failure;
using SendResult = BrowserTransport::SendResult;

// Nothing is escaped: "a" and "b" give "a,b", and an empty list gives an empty string.
std::string join(const std::vector<std::string>& parts, char separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// A tab, or a character whose first scalar is U+000A..U+000D, U+0085,
// U+2028 or U+2029, would break the host's line format.
bool fitsTurnLine(std::string_view field) {
  // Refused so that each line sent to the host has three filled fields.
  if (field.empty()) return false;
  // Each UTF-8 sequence is searched whole, so a character that shares only its leading bytes, such
  // as an em dash (E2 80 94), still passes.
  for (const std::string_view bad : {"\t", "\n", "\v", "\f", "\r", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"}) {
    if (field.find(bad) != std::string_view::npos) return false;
  }
  return true;
}

// Empty pieces are skipped, so "a,,b" gives a and b. Missing text gives an empty list.
std::vector<std::string> splitAddresses(const std::optional<std::string>& text) {
  std::vector<std::string> out;
  if (!text) return out;
  size_t start = 0;
  // After a trailing comma start equals the size: for "a," it is 2, no comma is found, the empty
  // piece is skipped and the loop ends.
  while (start <= text->size()) {
    const size_t comma = text->find(',', start);
    const size_t end = comma == std::string::npos ? text->size() : comma;
    if (end > start) out.push_back(text->substr(start, end - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

// Zero or more is the buffered byte count, so 1500 becomes queued with 1500. Code -5, a full
// buffer, is a normal result that the caller can act on, not a failure.
std::expected<SendResult, Failure> sendResult(int64_t code) {
  if (code >= 0) return SendResult{SendResult::Kind::queued, code};
  if (code == -5) return SendResult{SendResult::Kind::full, 0};
  return std::unexpected(BrowserEndpoint::failureOf(code));
}

}  // namespace

// Holds the caller's handler; its address is the host's user pointer.
class BrowserEndpoint::Sink : public std::enable_shared_from_this<Sink> {
 public:
  explicit Sink(EventHandler h) : handler(std::move(h)) {}
  // Const, so it can be read on the host's thread without a lock.
  const EventHandler handler;
};

BrowserEndpoint::BrowserEndpoint(Api api, hvw_host* host, std::shared_ptr<Sink> sink)
    : api_(api), host_(host), sink_(std::move(sink)) {}

// Members are destroyed after this body, which keeps sink_ alive throughout hostFree.
BrowserEndpoint::~BrowserEndpoint() {
  // The host first: once it is freed no event is in flight, so the sink can go.
  api_.hostFree(host_);
}

std::optional<BrowserTransport::Channel> BrowserEndpoint::channelFromRaw(uint32_t raw) {
  // Checked before the cast, so no value outside the enum gets through.
  if (raw > 2) return std::nullopt;
  return static_cast<Channel>(raw);
}

// Code -5 has no case because sendResult() takes it first; from any other call it becomes internal
// with code -5.
Failure BrowserEndpoint::failureOf(int64_t code) {
  switch (code) {
    case -2: return Failure{Failure::Kind::badOffer, -2};
    case -3: return Failure{Failure::Kind::noSuchSession, -3};
    case -4: return Failure{Failure::Kind::channelNotOpen, -4};
    case -6: return Failure{Failure::Kind::io, -6};
    default: return Failure{Failure::Kind::internal, static_cast<int32_t>(code)};
  }
}

std::expected<std::shared_ptr<BrowserEndpoint>, Failure> BrowserEndpoint::make(Options options, EventHandler onEvent,
                                                                               Api api) {
  // Made before the host starts, since an event could arrive before the endpoint object exists.
  auto sink = std::make_shared<Sink>(std::move(onEvent));
  // Bit 0 is loopback and bit 1 is relay only, so both together give 3.
  const uint32_t flags = (options.includeLoopback ? 1u : 0u) | (options.relayOnly ? 2u : 0u);
  const std::string stun = join(options.stunServers, ',');
  hvw_host* host = nullptr;
  if (options.certificate) {
    const auto& c = *options.certificate;
    host = api.hostStartWithCertificate(options.port, flags, stun.c_str(), c.der.data(), c.der.size(),
                                        c.privateKey.data(), c.privateKey.size(), &trampoline, sink.get());
  } else {
    host = api.hostStart(options.port, flags, stun.c_str(), &trampoline, sink.get());
  }
  if (!host) return std::unexpected(Failure{Failure::Kind::startFailed, 0});
  // The constructor is private, which rules out make_shared. Moving the sink pointer leaves the
  // Sink at the same address, so the host's user pointer stays valid.
  return std::shared_ptr<BrowserEndpoint>(new BrowserEndpoint(api, host, std::move(sink)));
}

void BrowserEndpoint::trampoline(void* user, int32_t type, uint64_t session, uint32_t channel, const uint8_t* data,
                                 size_t length) noexcept {
  if (!user) return;
  // Holds a share of the sink until the handler returns.
  const std::shared_ptr<Sink> sink = static_cast<Sink*>(user)->shared_from_this();
  // Converted for every event but required only for types 2 and 3; the others ignore whatever
  // number the host passes.
  const auto ch = channelFromRaw(channel);
  Event event;
  event.session = session;
  switch (type) {
    case 1: event.kind = Event::Kind::connected; break;
    case 2:
      if (!ch) return;
      event.kind = Event::Kind::channelOpen;
      event.channel = *ch;
      break;
    case 3:
      if (!ch) return;
      event.kind = Event::Kind::message;
      event.channel = *ch;
      // A message without data is still delivered, with empty bytes.
      if (data && length > 0) event.bytes.assign(data, data + length);
      break;
    case 4: event.kind = Event::Kind::closed; break;
    case 5: event.kind = Event::Kind::peerAlive; break;
    // Unknown types are dropped and never reach the handler.
    default: return;
  }
  try {
    if (sink->handler) sink->handler(event);
  } catch (...) {
    // The handler's faults stay on this side of the C boundary.
  }
}

// Takes over a string from the library: it is copied first and then released with the library's
// own stringFree. Null means there was no text and needs no release.
std::optional<std::string> BrowserEndpoint::takeText(char* text) const {
  if (!text) return std::nullopt;
  std::string out = detail::decodeUtf8Lossy(text);
  api_.stringFree(text);
  return out;
}

std::expected<std::pair<uint64_t, std::string>, Failure> BrowserEndpoint::accept(std::string_view offer) {
  // A string_view need not end in a null, which the C call needs, hence the copy.
  const std::string text(offer);
  uint64_t session = 0;
  char* answer = nullptr;
  const int32_t code = api_.acceptOffer(host_, text.c_str(), &session, &answer);
  // Runs before the code is checked, so an answer that comes with an error is freed too.
  auto answerText = takeText(answer);
  if (code != 0) return std::unexpected(failureOf(code));
  // Success without an answer is of no use to the caller, so it is reported as internal with code
  // 0.
  if (!answerText) return std::unexpected(Failure{Failure::Kind::internal, 0});
  return std::pair{session, std::move(*answerText)};
}

std::expected<void, Failure> BrowserEndpoint::addRemoteCandidate(std::string_view candidate, uint64_t session) {
  const std::string text(candidate);
  const int32_t code = api_.addRemoteCandidate(host_, session, text.c_str());
  if (code != 0) return std::unexpected(failureOf(code));
  return {};
}

std::expected<std::string, Failure> BrowserEndpoint::restartIce(std::string_view offer, uint64_t session) {
  const std::string text(offer);
  char* answer = nullptr;
  const int32_t code = api_.restartIce(host_, session, text.c_str(), &answer);
  // Taken before the code check for the same reason as in accept().
  auto answerText = takeText(answer);
  if (code != 0) return std::unexpected(failureOf(code));
  if (!answerText) return std::unexpected(Failure{Failure::Kind::internal, 0});
  return std::move(*answerText);
}

std::expected<SendResult, Failure> BrowserEndpoint::send(std::span<const uint8_t> bytes, uint64_t session,
                                                         Channel channel) {
  // An empty span may carry any pointer, so the host gets null and length 0 instead.
  const uint8_t* data = bytes.empty() ? nullptr : bytes.data();
  return sendResult(api_.send(host_, session, static_cast<uint32_t>(channel), data, data ? bytes.size() : 0));
}

std::expected<SendResult, Failure> BrowserEndpoint::send(const std::vector<uint8_t>& bytes, uint64_t session,
                                                         Channel channel) {
  return send(std::span<const uint8_t>(bytes), session, channel);
}

std::optional<int64_t> BrowserEndpoint::bufferedAmount(uint64_t session, Channel channel) {
  const int64_t amount = api_.bufferedAmount(host_, session, static_cast<uint32_t>(channel));
  // Negative values are error codes, and the reason is not passed on. Zero is a real answer:
  // nothing is buffered.
  if (amount < 0) return std::nullopt;
  return amount;
}

std::optional<double> BrowserEndpoint::roundTrip(uint64_t session) {
  const int64_t micros = api_.rttMicros(host_, session);
  // Zero counts as not yet measured. Otherwise 25,000 microseconds become 0.025 seconds.
  if (micros <= 0) return std::nullopt;
  return static_cast<double>(micros) / 1'000'000.0;
}

void BrowserEndpoint::close(uint64_t session) { api_.closeSession(host_, session); }

std::optional<std::string> BrowserEndpoint::remoteFingerprint(uint64_t session) {
  return takeText(api_.remoteFingerprint(host_, session));
}

std::vector<std::string> BrowserEndpoint::remoteAddresses(uint64_t session) {
  return splitAddresses(takeText(api_.remoteAddresses(host_, session)));
}

std::vector<std::string> BrowserEndpoint::relayedAddresses() {
  return splitAddresses(takeText(api_.relayedAddresses(host_)));
}

void BrowserEndpoint::setIceServers(const std::vector<std::string>& stun, const std::vector<TurnServer>& turn) {
  std::vector<std::string> kept;
  for (const auto& s : stun) {
    // The list is joined with commas, so an entry containing one would reach the host as two
    // servers.
    if (s.find(',') == std::string::npos) kept.push_back(s);
  }
  std::vector<std::string> lines;
  for (const auto& t : turn) {
    // One unfit field drops the whole server, while the others are still sent. The caller is not
    // told which were left out.
    if (fitsTurnLine(t.address) && fitsTurnLine(t.username) && fitsTurnLine(t.credential)) {
      lines.push_back(t.address + '\t' + t.username + '\t' + t.credential);
    }
  }
  const std::string stunText = join(kept, ',');
  // One line per server, with tabs between address, username and credential.
  const std::string turnText = join(lines, '\n');
  (void)api_.setIceServers(host_, stunText.c_str(), turnText.c_str());
}

std::expected<BrowserEndpoint::Certificate, Failure> BrowserEndpoint::Certificate::generate(const Api& api) {
  constexpr size_t kCapacity = 2048;
  std::vector<uint8_t> der(kCapacity, 0);
  std::vector<uint8_t> key(kCapacity, 0);
  size_t derLength = 0;
  size_t keyLength = 0;
  const int32_t code = api.generateCertificate(der.data(), kCapacity, &derLength, key.data(), kCapacity, &keyLength);
  // A zero length counts as failure even when the code is 0, so a Certificate made here has both
  // parts filled.
  if (code != 0 || derLength == 0 || keyLength == 0) return std::unexpected(Failure{Failure::Kind::internal, code});
  // Cuts the buffer to the reported length; min() keeps a larger figure from growing it with zero
  // bytes.
  der.resize(std::min(derLength, kCapacity));
  key.resize(std::min(keyLength, kCapacity));
  return Certificate{std::move(der), std::move(key)};
}

std::string BrowserEndpoint::Certificate::fingerprint() const {
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(der.data(), der.size(), digest);
  std::string out = "sha-256 ";
  for (size_t i = 0; i < SHA256_DIGEST_LENGTH; ++i) {
    if (i > 0) out += ':';
    // Two digits for each byte, so 10 prints as 0A. With the prefix and 31 colons the text is 103
    // characters long.
    out += fmt::format("{:02X}", digest[i]);
  }
  return out;
}

std::string BrowserEndpoint::Certificate::encode() const {
  base::Json object = base::Json::object();
  object["der"] = base::base64Encode(der);
  object["privateKey"] = base::base64Encode(privateKey);
  // If writing fails, the result is "{}", which decode() rejects because both members are missing.
  return base::writeJson(object).value_or("{}");
}

std::optional<BrowserEndpoint::Certificate> BrowserEndpoint::Certificate::decode(std::string_view json) {
  const auto parsed = base::parseJson(std::span(reinterpret_cast<const uint8_t*>(json.data()), json.size()));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  // A missing member, one that is not a string and bad base64 all end as no value. The DER itself
  // is not examined here.
  const auto field = [&](const char* name) -> std::optional<std::vector<uint8_t>> {
    const auto it = parsed->find(name);
    if (it == parsed->end() || !it->is_string()) return std::nullopt;
    return base::base64Decode(it->get<std::string>());
  };
  auto der = field("der");
  auto key = field("privateKey");
  if (!der || !key) return std::nullopt;
  return Certificate{std::move(*der), std::move(*key)};
}

}  // namespace halvern::browser_webrtc
