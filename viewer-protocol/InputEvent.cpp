/*
 * Translates viewer input events between their variant form and a compact binary form. Encoding
 * visits the variant and writes a one-byte code followed by the fields; decoding reads the code
 * and hands the reader to the matching function, which must take the fields in the order Encoder
 * wrote them. Events carry no overall length, so one misread field would shift everything after
 * it. Range checks and clamping happen on decoding, while the encoder writes values as held.
 */
#include "viewer-protocol/InputEvent.hpp"

#include <string>

#include "viewer-protocol/detail/StreamFrame.hpp"
#include "viewer-protocol/detail/InputRead.hpp"

namespace halvern::viewer_protocol {
namespace {

// Wire numbers, not variant positions: PointerState comes before ReleaseAll in the variant, yet
// has code 8 against 7. The value 9 must stay unused here because InputBatch puts it before a
// sequence number.
enum Code : uint8_t {
  kKey = 1,
  kText = 2,
  kMouseAbsolute = 3,
  kMouseRelative = 4,
  kButton = 5,
  kScroll = 6,
  kReleaseAll = 7,
  kPointer = 8,
};

// Highest raw values accepted on decoding. An enumerator added above them is rejected until the
// limit is raised.
constexpr uint8_t kMaxButton = 4;
constexpr uint8_t kMaxScrollPhase = 5;

// Serves both the phase and the momentum of a scroll. The range check comes before the cast, so 5
// passes and 6 fails.
WireResult<ScrollPhase> readScrollPhase(ByteReader& reader) {
  auto raw = reader.u8();
  if (!raw) return std::unexpected(raw.error());
  if (*raw > kMaxScrollPhase) return std::unexpected(WireError::invalidValue("scroll phase"));
  return static_cast<ScrollPhase>(*raw);
}

// Visitor with one overload for each alternative of InputEvent::Value; a new alternative without
// one does not compile. It borrows the writer for the length of the visit.
struct Encoder {
  ByteWriter& w;

  WireResult<void> operator()(const InputEvent::Key& e) const {
    w.u8(kKey);
    w.u16(e.code);
    w.boolean(e.down);
    w.u32(e.modifiers.rawValue);
    return {};
  }
  WireResult<void> operator()(const InputEvent::Text& e) const {
    const base::ByteView utf8 = base::asBytes(e.text);
    // Checked before the code byte is written, so a refused text leaves no stray byte in the
    // writer. 65,535 bytes pass, 65,536 fail.
    if (utf8.size() > 0xFFFF) return std::unexpected(WireError::tooLarge(static_cast<int64_t>(utf8.size())));
    w.u8(kText);
    return w.bytes16(utf8);
  }
  WireResult<void> operator()(const InputEvent::MouseAbsolute& e) const {
    w.u8(kMouseAbsolute);
    w.f32(e.x);
    w.f32(e.y);
    return {};
  }
  WireResult<void> operator()(const InputEvent::MouseRelative& e) const {
    w.u8(kMouseRelative);
    w.f32(e.dx);
    w.f32(e.dy);
    return {};
  }
  WireResult<void> operator()(const InputEvent::Button& e) const {
    w.u8(kButton);
    w.u8(static_cast<uint8_t>(e.button));
    w.boolean(e.down);
    return {};
  }
  WireResult<void> operator()(const InputEvent::Scroll& e) const {
    w.u8(kScroll);
    w.f32(e.dx);
    w.f32(e.dy);
    w.u8(static_cast<uint8_t>(e.phase));
    w.u8(static_cast<uint8_t>(e.momentum));
    w.boolean(e.continuous);
    return {};
  }
  WireResult<void> operator()(const PointerState& e) const {
    w.u8(kPointer);
    e.encode(w);
    return {};
  }
  WireResult<void> operator()(const InputEvent::ReleaseAll&) const {
    w.u8(kReleaseAll);
    return {};
  }
};

// Like the other decode helpers, starts after the code byte, which InputEvent::decode has already
// consumed.
WireResult<InputEvent> decodeKey(ByteReader& r) {
  auto code = r.u16();
  if (!code) return std::unexpected(code.error());
  auto down = r.boolean();
  if (!down) return std::unexpected(down.error());
  auto modifiers = r.u32();
  if (!modifiers) return std::unexpected(modifiers.error());
  return InputEvent::Key{*code, *down, ModifierFlags{*modifiers}};
}

WireResult<InputEvent> decodeText(ByteReader& r) {
  auto text = r.string16();
  if (!text) return std::unexpected(text.error());
  return InputEvent::Text{std::move(*text)};
}

WireResult<InputEvent> decodeMouseAbsolute(ByteReader& r) {
  auto x = detail::readUnitFraction(r);
  if (!x) return std::unexpected(x.error());
  auto y = detail::readUnitFraction(r);
  if (!y) return std::unexpected(y.error());
  return InputEvent::MouseAbsolute{*x, *y};
}

WireResult<InputEvent> decodeMouseRelative(ByteReader& r) {
  auto dx = detail::readFinite(r);
  if (!dx) return std::unexpected(dx.error());
  auto dy = detail::readFinite(r);
  if (!dy) return std::unexpected(dy.error());
  // Oversized motion is limited rather than refused: a dx of 20000 becomes 16384, and -20000
  // becomes -16384.
  return InputEvent::MouseRelative{detail::clampMagnitude(*dx, InputEvent::maxRelativeMotion),
                                   detail::clampMagnitude(*dy, InputEvent::maxRelativeMotion)};
}

WireResult<InputEvent> decodeButton(ByteReader& r) {
  auto raw = r.u8();
  if (!raw) return std::unexpected(raw.error());
  // An unlisted button fails the event, since casting it would yield a MouseButton with no name.
  if (*raw > kMaxButton) return std::unexpected(WireError::invalidValue("button " + std::to_string(*raw)));
  auto down = r.boolean();
  if (!down) return std::unexpected(down.error());
  return InputEvent::Button{static_cast<MouseButton>(*raw), *down};
}

WireResult<InputEvent> decodeScroll(ByteReader& r) {
  auto dx = detail::readFinite(r);
  if (!dx) return std::unexpected(dx.error());
  auto dy = detail::readFinite(r);
  if (!dy) return std::unexpected(dy.error());
  auto phase = readScrollPhase(r);
  if (!phase) return std::unexpected(phase.error());
  auto momentum = readScrollPhase(r);
  if (!momentum) return std::unexpected(momentum.error());
  const float cx = detail::clampMagnitude(*dx, InputEvent::maxScrollDelta);
  const float cy = detail::clampMagnitude(*dy, InputEvent::maxScrollDelta);
  // The flag is the last byte of the event and must be read even though both deltas are already
  // settled.
  auto continuous = r.boolean();
  if (!continuous) return std::unexpected(continuous.error());
  return InputEvent::Scroll{cx, cy, *phase, *momentum, *continuous};
}

}  // namespace

InputEvent::InputEvent(const InputEvent& other) = default;
// Being noexcept lets a growing vector move its events instead of copying their texts.
InputEvent::InputEvent(InputEvent&& other) noexcept = default;
InputEvent& InputEvent::operator=(const InputEvent& other) = default;
InputEvent& InputEvent::operator=(InputEvent&& other) noexcept = default;
InputEvent::~InputEvent() = default;

WireResult<void> InputEvent::encode(ByteWriter& writer) const { return std::visit(Encoder{writer}, value); }

WireResult<InputEvent> InputEvent::decode(ByteReader& reader) {
  auto code = reader.u8();
  if (!code) return std::unexpected(code.error());
  switch (*code) {
    case kKey: return decodeKey(reader);
    case kText: return decodeText(reader);
    case kMouseAbsolute: return decodeMouseAbsolute(reader);
    case kMouseRelative: return decodeMouseRelative(reader);
    case kButton: return decodeButton(reader);
    case kScroll: return decodeScroll(reader);
    // Has no fields, so the code byte is the whole event.
    case kReleaseAll: return InputEvent{ReleaseAll{}};
    case kPointer: {
      auto state = PointerState::decode(reader);
      if (!state) return std::unexpected(state.error());
      return InputEvent{std::move(*state)};
    }
    // Without a length there is no way to step over an unknown event, so decoding has to stop
    // here.
    default: return std::unexpected(WireError::unknownType(*code));
  }
}

WireResult<base::Bytes> InputEvent::frame(std::span<const InputEvent> events) {
  ByteWriter writer(static_cast<int64_t>(events.size()) * 12 + 4);
  // These 4 bytes hold the place of the frame header, which is why the size above adds 4.
  writer.u32(0);  // length, filled in below
  for (const InputEvent& event : events) {
    // One failing event drops the whole frame; the partly filled writer is local and goes with it.
    if (auto ok = event.encode(writer); !ok) return std::unexpected(ok.error());
  }
  return detail::sealFrame(std::move(writer).bytes());
}

WireResult<std::vector<InputEvent>> InputEvent::decodeBatch(base::ByteView body) {
  ByteReader reader(body);
  std::vector<InputEvent> events;
  // Each successful decode consumes at least the code byte, so the loop ends. An empty body gives
  // an empty list. A sequence tag is not understood here and fails as an unknown type;
  // InputBatch::decode strips it first.
  while (!reader.isAtEnd()) {
    auto event = decode(reader);
    if (!event) return std::unexpected(event.error());
    events.push_back(std::move(*event));
  }
  return events;
}

}  // namespace halvern::viewer_protocol
