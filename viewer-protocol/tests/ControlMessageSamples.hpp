/*
 * Builds the messages that the codec and message tests send through JSON and back. The fixed
 * samples are written out by hand, while MessageGenerator draws from a single seeded engine and
 * composes small value makers into payloads and payloads into messages. Both follow the order of
 * ControlMessage::caseNames, so one index means the same case in the sample list, in the generator
 * and in the names. Generated values stay within what encoding accepts: texts are valid UTF-8 and
 * floats are finite.
 */
#pragma once

// Test support: one typical message of every control case, and a seeded
// generator of random messages of every case with awkward texts, extreme
// integers and assorted floats.

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "viewer-protocol/ControlMessage.hpp"
#include "viewer-protocol/ProtocolFeature.hpp"

namespace halvern::viewer_protocol::testing_support {

// Leaves resumeToken and deviceProof unset, so the sample covers absent optional members. It
// returns a fresh value, which a test may change freely.
inline Hello sampleHello() {
  Hello h;
  h.protocolVersion = 1;
  h.appVersion = "2.4.1";
  h.deviceID = "9f86d081884c7d65";
  h.chainHeadHash = "2c26b46b68ffc68f";
  h.clientKind = ClientKind::iPad;
  // The values go in by position, so neighbours of one type, such as the three integers or the two
  // word lists, could be swapped without a compile error.
  h.capabilities = {true,
                    2732,
                    2048,
                    120,
                    2.0,
                    true,
                    std::vector<std::string>{"h264", "hevc"},
                    std::vector<std::string>{"audio", "clipboardText", "preview"}};
  // The solidus makes this text need an escape in the written JSON.
  h.ticket = "eyJhbGciOi/xyz";
  // The browser family is left out, which puts an absent optional inside a present one.
  h.device = DeviceDescriptor{DeviceKind::app, DevicePlatform::ipad, std::nullopt, std::string("iPad14,1")};
  return h;
}

inline HelloAck sampleHelloAck() {
  HelloAck a;
  a.hostChainHeadHash = "";
  a.sessionID = "s-1";
  a.policy = HostPolicy::confirmOnMac;
  a.macState = {MacState::Session::consoleUser, MacState::Screen::awake, MacState::Capture::ok, MacState::Input::ok,
                false};
  // One scale is whole and the other has a fraction, so both forms of number get written.
  a.displays = {{1, "Built-in Display", 3024, 1964, 2.0, true}, {4, "LG UltraFine", 3840, 2160, 1.5, false}};
  a.hostCapabilities = {false, true, true, std::vector<std::string>{"audio", "timeLimit"}};
  a.trust = TrustInfo{TrustMode::on, true, false, "ab12", std::nullopt};
  a.resumeToken = "r/9";
  a.sessionEndsIn = 3600;
  return a;
}

// One message of each of the 32 cases, in case order.
inline std::vector<ControlMessage> sampleMessages() {
  using M = ControlMessage;
  // Position matters: ControlMessageTest expects entry i to hold variant alternative i and to bear
  // the name caseNames[i]. Entry 8, for example, is pause, as is case 8 of
  // MessageGenerator::message. A new case needs its sample at the same place in this list.
  return {
      M::hello{sampleHello()},
      M::helloAck{sampleHelloAck()},
      M::approvalPending{},
      M::approvalResult{true},
      M::startStream{{1, 20000, false}},
      M::streamConfig{
          {1, VideoCodec::hevc, ChromaFormat::yuv444, 3024, 1964, 60, {{0x40, 0x01}, {0x42, 0x01, 0xff}}, 3}},
      M::requestKeyframe{KeyframeReason::decoderError},
      M::setTextMode{true},
      M::pause{},
      M::resume{},
      M::macState{{MacState::Session::loginWindow, MacState::Screen::locked, MacState::Capture::permissionMissing,
                   MacState::Input::viewOnly, true}},
      M::clipboardOffer{{"text/plain"}, 7, 1024},
      M::clipboardRequest{7},
      M::clipboardText{{7, 0, 1, "hello \"world\" / \xE2\x82\xAC"}},
      M::restartRequest{},
      M::sessionEnd{SessionEndReason::timeLimit},
      M::cursorShape{{0x811C9DC5u, {0x89, 'P', 'N', 'G'}, 4.5, 3.25, 2.0}},
      M::requestDisplayList{},
      M::displayList{{{{2, "Studio", 5120, 2880, 2.0, true}}, 2}},
      M::selectDisplay{{4, 11}},
      M::displaySwitched{{11, 4, DisplaySwitched::Status::switched}},
      M::audioConfig{{true, "opus", 48000, 2, 10.0, 5, true, false}},
      M::audioControl{{true, false}},
      M::pairingRequired{{1, PairingPurpose::owner, std::vector<PairingMethod>{PairingMethod::atMac}, std::nullopt}},
      M::pairStart{{"n4bQgYhMfWWaL-qgxVrQFaO_TxsrC4Is0V1sFbDwCgg"}},
      M::pairNonce{{"LPJNul-wow4m6DsqxbninhsWHlwfp0JecwQzYpOLmCQ"}},
      M::pairReveal{{"ypeBEsobvcr6wjGzmiPcTaeG7_gUfE5yuYB3ha_uSLs"}},
      M::pairStatus{{PairState::mismatch, 2, 120, std::nullopt}},
      M::pairCancel{},
      M::lockAndEnd{},
      M::previewRequest{{3, 640, 400, {"jpeg"}}},
      M::previewImage{PreviewImage::still(3, "jpeg", 640, 400, 1, 2, 150, base::Bytes(300, 0xA5))},
  };
}

// Makes random but repeatable messages. Each call advances the engine, so a value depends on the
// seed and on the calls made before it.
class MessageGenerator {
 public:
  explicit MessageGenerator(uint32_t seed) : rng_(seed) {}

  std::string text() {
    // clang-format off
    static const char* const fragments[] = {"a", "Z", "/", "\\", "\"", "\n", "\t", "\x01", "\x1f", "\x7f", " ", "</",
                                         "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xE2\x80\xA8", "0"};
    // clang-format on
    std::string s;
    // Joins zero to nine fragments. Each fragment is complete, valid UTF-8, so no joining order
    // can break a character; a text that is not UTF-8 would be refused by the encoder.
    for (int i = 0, n = static_cast<int>(rng_() % 10); i < n; ++i) s += fragments[rng_() % std::size(fragments)];
    return s;
  }
  int64_t i64() {
    // A quarter of the draws each go to 0 to 4999, to -4999 to 0, to the two limits of the type,
    // and to the whole range. The cast stands before the minus because the engine returns an
    // unsigned type.
    switch (rng_() % 4) {
      case 0: return static_cast<int64_t>(rng_() % 5000);
      case 1: return -static_cast<int64_t>(rng_() % 5000);
      case 2: return rng_() % 2 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
      default: return std::uniform_int_distribution<int64_t>(INT64_MIN, INT64_MAX)(rng_);
    }
  }
  // A third of the draws give one of the two largest values. Both lie above the signed range, and
  // as a double they would round to the same number, so a reader that took either detour would
  // fail the comparison.
  uint64_t u64() { return rng_() % 3 == 0 ? UINT64_MAX - rng_() % 2 : std::uniform_int_distribution<uint64_t>()(rng_); }
  uint32_t u32() { return rng_() % 3 == 0 ? UINT32_MAX : static_cast<uint32_t>(rng_()); }
  uint8_t u8() { return static_cast<uint8_t>(rng_()); }
  bool coin() { return rng_() % 2 == 0; }
  // Floats as they occur (whole numbers, halves, fractions) and at extremes.
  double real() {
    // No branch gives NaN or infinity, since the encoder refuses them. Case 1 gives quarters from
    // 0 to 15.75, which a double holds exactly; cases 2 and 3 need many digits to read back equal.
    switch (rng_() % 6) {
      case 0: return static_cast<double>(rng_() % 200);
      case 1: return (static_cast<double>(rng_() % 64)) / 4.0;
      case 2: return std::uniform_real_distribution<double>(-1e4, 1e4)(rng_);
      case 3: return std::uniform_real_distribution<double>(0, 1e-3)(rng_);
      case 4: return rng_() % 2 ? 1e300 : -2.5e-300;
      // Negative zero equals 0.0 under ==, so a comparison of doubles does not notice a lost sign.
      default: return -0.0;
    }
  }
  base::Bytes bytes() {
    // Lengths run from 0 to 39, which covers the empty value and the three possible remainders of
    // base64 groups.
    base::Bytes b(rng_() % 40);
    for (auto& x : b) x = static_cast<uint8_t>(rng_());
    return b;
  }
  template <typename E>
  E pick() {
    // The list of cases must not be empty, or the remainder would divide by zero.
    return allCases<E>[rng_() % allCases<E>.size()];
  }
  std::vector<std::string> words() {
    std::vector<std::string> w(rng_() % 4);
    // About half the words are known feature names and the rest free text, so names outside
    // ProtocolFeature must survive the round trip too. Words may repeat.
    for (auto& s : w) s = rng_() % 2 ? std::string(toString(pick<ProtocolFeature>())) : text();
    return w;
  }
  template <typename T, typename F>
  std::optional<T> maybe(F make) {
    // Takes a function and not a value, so that an absent result draws only the coin and leaves
    // the engine untouched otherwise. T must be named by the caller, as it cannot be deduced from
    // the function.
    return coin() ? std::optional<T>(make()) : std::nullopt;
  }

  // Items in braces are evaluated from left to right, so the draws happen in field order.
  DisplayInfo display() { return {u32(), text(), i64(), i64(), real(), coin()}; }
  std::vector<DisplayInfo> displays() {
    std::vector<DisplayInfo> d(rng_() % 3);
    for (auto& x : d) x = display();
    return d;
  }
  MacState macState() {
    return {pick<MacState::Session>(), pick<MacState::Screen>(), pick<MacState::Capture>(), pick<MacState::Input>(),
            coin()};
  }

  Hello hello() {
    Hello h;
    h.protocolVersion = i64();
    h.appVersion = text();
    h.deviceID = text();
    h.chainHeadHash = text();
    h.clientKind = pick<ClientKind>();
    h.capabilities = {coin(),
                      i64(),
                      i64(),
                      i64(),
                      real(),
                      coin(),
                      maybe<std::vector<std::string>>([&] { return words(); }),
                      maybe<std::vector<std::string>>([&] { return words(); })};
    h.resumeToken = maybe<std::string>([&] { return text(); });
    h.ticket = maybe<std::string>([&] { return text(); });
    // The inner optionals are drawn only if the device is present, so a device may come with or
    // without a browser family and the last text.
    h.device = maybe<DeviceDescriptor>([&] {
      return DeviceDescriptor{pick<DeviceKind>(), pick<DevicePlatform>(),
                              maybe<BrowserFamily>([&] { return pick<BrowserFamily>(); }),
                              maybe<std::string>([&] { return text(); })};
    });
    h.deviceProof = maybe<DeviceProof>([&] { return DeviceProof{text(), i64(), text()}; });
    return h;
  }

  HelloAck helloAck() {
    HelloAck a;
    a.hostChainHeadHash = text();
    a.sessionID = text();
    a.policy = pick<HostPolicy>();
    a.macState = macState();
    a.displays = displays();
    a.hostCapabilities = {coin(), coin(), coin(), maybe<std::vector<std::string>>([&] { return words(); })};
    a.trust = maybe<TrustInfo>([&] {
      return TrustInfo{pick<TrustMode>(), coin(), coin(), text(), maybe<std::string>([&] { return text(); })};
    });
    a.resumeToken = maybe<std::string>([&] { return text(); });
    // Absent and present values are both drawn; a present one may be zero, negative or at a limit
    // of the type.
    a.sessionEndsIn = maybe<int64_t>([&] { return i64(); });
    return a;
  }

  PreviewImage previewImage() {
    if (coin()) {
      base::Bytes data = bytes();
      // The extra byte keeps the picture from being empty: it has 1 to 40 bytes.
      data.push_back(1);
      // Adding 1 to the remainders keeps both sizes within 1 to 640 and the later count within 1
      // to 16.
      return PreviewImage::still(u32(), "jpeg", 1 + rng_() % 640, 1 + rng_() % 640, u32(), 1 + rng_() % 16,
                                 rng_() % 100000, std::move(data));
    }
    return PreviewImage::answer(u32(), pick<PreviewImage::Status>());
  }

  // A random message of the given case (an index into caseNames).
  ControlMessage message(std::size_t index) {
    using M = ControlMessage;
    // The numbers must match the order of caseNames; the tests ask for message(i) and expect the
    // key caseNames[i].
    switch (index) {
      case 0: return M::hello{hello()};
      case 1: return M::helloAck{helloAck()};
      case 2: return M::approvalPending{};
      case 3: return M::approvalResult{coin()};
      case 4: return M::startStream{{u32(), i64(), coin()}};
      case 5: {
        // Zero to three sets, each of which may itself be empty.
        std::vector<base::Bytes> sets(rng_() % 4);
        for (auto& s : sets) s = bytes();
        return M::streamConfig{{u32(), pick<VideoCodec>(), pick<ChromaFormat>(), i64(), i64(), i64(), sets,
                                maybe<uint8_t>([&] { return u8(); })}};
      }
      case 6: return M::requestKeyframe{pick<KeyframeReason>()};
      case 7: return M::setTextMode{coin()};
      case 8: return M::pause{};
      case 9: return M::resume{};
      case 10: return M::macState{macState()};
      case 11: {
        std::vector<std::string> types(rng_() % 3);
        for (auto& t : types) t = text();
        return M::clipboardOffer{types, maybe<uint64_t>([&] { return u64(); }), maybe<int64_t>([&] { return i64(); })};
      }
      case 12: return M::clipboardRequest{u64()};
      case 13: return M::clipboardText{{u64(), i64(), i64(), text()}};
      case 14: return M::restartRequest{};
      case 15: return M::sessionEnd{pick<SessionEndReason>()};
      case 16: return M::cursorShape{{u32(), bytes(), real(), real(), real()}};
      case 17: return M::requestDisplayList{};
      case 18: return M::displayList{{displays(), u32()}};
      case 19: return M::selectDisplay{{u32(), u32()}};
      case 20: return M::displaySwitched{{u32(), u32(), pick<DisplaySwitched::Status>()}};
      case 21: return M::audioConfig{{coin(), text(), i64(), i64(), real(), u8(), coin(), coin()}};
      case 22: return M::audioControl{{coin(), coin()}};
      case 23: {
        // A list that is present but empty differs from an absent one, and both are drawn.
        auto methods = maybe<std::vector<PairingMethod>>([&] {
          std::vector<PairingMethod> m(rng_() % 3);
          for (auto& x : m) x = pick<PairingMethod>();
          return m;
        });
        return M::pairingRequired{{i64(), pick<PairingPurpose>(), methods, maybe<int64_t>([&] { return i64(); })}};
      }
      case 24: return M::pairStart{{text()}};
      case 25: return M::pairNonce{{text()}};
      case 26: return M::pairReveal{{text()}};
      case 27:
        return M::pairStatus{{pick<PairState>(), maybe<int64_t>([&] { return i64(); }),
                              maybe<int64_t>([&] { return i64(); }), maybe<int64_t>([&] { return i64(); })}};
      case 28: return M::pairCancel{};
      case 29: return M::lockAndEnd{};
      case 30: {
        // One to eight formats, so the list is never empty; with only two names to choose from,
        // repeats are common.
        std::vector<std::string> formats(1 + rng_() % 8);
        for (auto& f : formats) f = rng_() % 2 ? "jpeg" : "png";
        return M::previewRequest{
            {u32(), 1 + static_cast<int64_t>(rng_() % 4096), 1 + static_cast<int64_t>(rng_() % 4096), formats}};
      }
      // Takes 31 and also anything above it. A further case needs its own label before this one,
      // or its index would yield a previewImage.
      default: return M::previewImage{previewImage()};
    }
  }

  // The range follows caseNames, so a name added there is drawn at once, even before the switch
  // knows it.
  ControlMessage message() { return message(rng_() % ControlMessage::caseNames.size()); }

 private:
  // Shared by all the makers: adding, removing or moving one draw changes the values that follow
  // for the same seed.
  std::mt19937 rng_;
};

}  // namespace halvern::viewer_protocol::testing_support
