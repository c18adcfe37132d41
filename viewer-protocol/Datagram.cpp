/*
 * Writes a datagram as bytes and parses received bytes back into one. Writing visits the variant
 * with Encoder, which appends to the caller's writer; reading looks at the first byte and hands a
 * reader placed after it to the matching decode function. Both sides must keep the same field
 * order and widths, since nothing in the bytes labels a field. Several decoders check the
 * remaining length once and then dereference the reader's results unchecked, so a field added to
 * one of them also needs a larger length check.
 */
#include "viewer-protocol/Datagram.hpp"

#include <algorithm>
#include <string>

#include "viewer-protocol/ByteReader.hpp"
#include "viewer-protocol/HalvernProtocol.hpp"
#include "viewer-protocol/detail/BigEndian.hpp"

namespace halvern::viewer_protocol {
namespace {

// Carries the error of a failed read over into the datagram's result type. Call it only when `r`
// holds an error, because error() on a result with a value is undefined.
template <typename T>
WireResult<Datagram> failed(const WireResult<T>& r) {
  return std::unexpected(r.error());
}

// A new alternative in Datagram::Value needs an overload here and in Encoder for the std::visit
// calls below to compile.
struct TypeOf {
  DatagramType operator()(const Datagram::Video&) const { return DatagramType::video; }
  DatagramType operator()(const Datagram::Fec& f) const {
    return f.header.isReedSolomon() ? DatagramType::fecReedSolomon : DatagramType::fec;
  }
  DatagramType operator()(const CursorPosition&) const { return DatagramType::cursorPosition; }
  DatagramType operator()(const AudioDatagram&) const { return DatagramType::audio; }
  DatagramType operator()(const TransportFeedback&) const { return DatagramType::feedback; }
  DatagramType operator()(const Ping&) const { return DatagramType::ping; }
  DatagramType operator()(const Nack&) const { return DatagramType::nack; }
  DatagramType operator()(const PointerState&) const { return DatagramType::pointer; }
  DatagramType operator()(const Datagram::InputBatch&) const { return DatagramType::inputBatch; }
  DatagramType operator()(const AudioReport&) const { return DatagramType::audioReport; }
};

struct Encoder {
  ByteWriter& w;

  void type(DatagramType t) const { w.u8(static_cast<uint8_t>(t)); }

  WireResult<void> operator()(const Datagram::Video& v) const {
    // No type() call here: the stored header already starts with the type byte, which is why
    // decodeVideo asks for encodedSize - 1 bytes after it.
    uint8_t header[VideoFragmentHeader::encodedSize];
    v.header.store(header);
    w.raw(header);
    w.raw(v.payload);
    return {};
  }
  WireResult<void> operator()(const Datagram::Fec& f) const {
    // The buffer has room for the Reed-Solomon header; wireSize() then decides how many of its
    // bytes are sent for this kind of repair.
    uint8_t header[FECRepairHeader::reedSolomonEncodedSize];
    f.header.store(header);
    w.raw(base::ByteView(header, static_cast<size_t>(f.header.wireSize())));
    w.raw(f.parity);
    return {};
  }
  WireResult<void> operator()(const CursorPosition& c) const {
    type(DatagramType::cursorPosition);
    w.u16(c.seq);
    w.f32(c.x);
    w.f32(c.y);
    w.u32(c.shapeHash);
    w.boolean(c.visible);
    return {};
  }
  WireResult<void> operator()(const AudioDatagram& a) const { return a.encode(w); }
  WireResult<void> operator()(const TransportFeedback& f) const {
    type(DatagramType::feedback);
    w.u32(f.highestFrameSeq);
    w.u32(f.receivedBytes);
    w.u16(f.receivedDatagrams);
    w.u16(f.intervalMillis);
    w.u64(f.lostFrameBitmap);
    w.u32(f.jitterMicros);
    w.u8(f.decodeQueueDepth);
    w.u16(f.lateFrames);
    // The count byte and the block both use the capped n, so they agree and the block cannot
    // overflow.
    const size_t n = std::min(f.samples.size(), static_cast<size_t>(TransportFeedback::maxSamples));
    w.u8(static_cast<uint8_t>(n));
    // Stored in one block: appending byte by byte costs more than the copy.
    uint8_t block[TransportFeedback::maxSamples * 8];
    for (size_t i = 0; i < n; ++i) {
      detail::store32(block + 8 * i, f.samples[i].sendTimeMicros);
      detail::store32(block + 8 * i + 4, f.samples[i].receiveTimeMicros);
    }
    w.raw(base::ByteView(block, 8 * n));
    // This optional field has no presence mark; the decoder infers it from 4 or more bytes left
    // over. It must therefore stay last.
    if (f.ackFrameSeq) w.u32(*f.ackFrameSeq);
    return {};
  }
  WireResult<void> operator()(const Ping& p) const {
    type(DatagramType::ping);
    w.u32(p.id);
    w.boolean(p.isResponse);
    w.u64(p.timeMicros);
    return {};
  }
  WireResult<void> operator()(const Nack& n) const {
    type(DatagramType::nack);
    const size_t count = std::min(n.entries.size(), static_cast<size_t>(Nack::maxEntries));
    w.u8(static_cast<uint8_t>(count));
    uint8_t block[Nack::maxEntries * 8];
    for (size_t i = 0; i < count; ++i) {
      detail::store32(block + 8 * i, n.entries[i].frameSeq);
      detail::store16(block + 8 * i + 4, n.entries[i].firstFragment);
      detail::store16(block + 8 * i + 6, n.entries[i].following);
    }
    w.raw(base::ByteView(block, 8 * count));
    return {};
  }
  WireResult<void> operator()(const PointerState& p) const {
    type(DatagramType::pointer);
    p.encode(w);
    return {};
  }
  WireResult<void> operator()(const Datagram::InputBatch& b) const {
    type(DatagramType::inputBatch);
    w.u32(b.seq);
    // No event count is written; the decoder takes everything after seq as events. A failure
    // leaves the type, seq and earlier events in the writer.
    for (const InputEvent& event : b.events) {
      if (auto ok = event.encode(w); !ok) return ok;
    }
    return {};
  }
  WireResult<void> operator()(const AudioReport& r) const {
    r.encode(w);
    return {};
  }
};

WireResult<Datagram> decodeVideo(ByteReader& r) {
  // One check covers all the fixed fields, 1 + 4 + 2 + 2 + 1 + 4 + 1 = 15 bytes, so the reads
  // below need none of their own.
  if (r.remaining() < VideoFragmentHeader::encodedSize - 1) return std::unexpected(WireError::truncated());
  VideoFragmentHeader h;
  h.display = *r.u8();
  h.frameSeq = *r.u32();
  h.fragmentIndex = *r.u16();
  h.fragmentCount = *r.u16();
  h.flags = VideoFlags{*r.u8()};
  h.sendTimeMicros = *r.u32();
  h.fecGroup = *r.u8();
  if (h.fragmentCount == 0 || h.fragmentIndex >= h.fragmentCount) {
    return std::unexpected(WireError::invalidValue("fragment " + std::to_string(h.fragmentIndex) + "/" +
                                                   std::to_string(h.fragmentCount)));
  }
  return Datagram::Video{h, r.rest()};
}

// The fields that XOR and Reed-Solomon repairs share, offsets 1 to 13.
void readRepairCommon(ByteReader& r, FECRepairHeader& h) {
  h.display = *r.u8();
  h.frameSeq = *r.u32();
  h.fecGroup = *r.u8();
  h.firstFragment = *r.u16();
  h.groupSize = *r.u16();
  h.frameFragmentCount = *r.u16();
  h.flags = VideoFlags{*r.u8()};
}

// Tells whether the group is non-empty and lies inside the frame. In a frame of 12 fragments,
// first 8 with size 4 ends at 12 and fits; first 9 with size 4 gives 13 and does not.
bool groupFitsFrame(const FECRepairHeader& h) {
  return h.groupSize != 0 && int{h.firstFragment} + int{h.groupSize} <= int{h.frameFragmentCount};
}

WireResult<Datagram> decodeXorRepair(ByteReader& r) {
  if (r.remaining() < FECRepairHeader::encodedSize - 1) return std::unexpected(WireError::truncated());
  FECRepairHeader h;
  readRepairCommon(r, h);
  h.lengthXor = *r.u16();
  // The XOR form carries no index or count on the wire. Index 0 sets it apart, as
  // decodeReedSolomonRepair refuses 0 for its own kind.
  h.repairIndex = 0;
  h.repairCount = 1;
  h.lastLength = 0;
  if (!groupFitsFrame(h)) return std::unexpected(WireError::invalidValue("fec group"));
  return Datagram::Fec{h, r.rest()};
}

WireResult<Datagram> decodeReedSolomonRepair(ByteReader& r) {
  if (r.remaining() < FECRepairHeader::reedSolomonEncodedSize - 1) return std::unexpected(WireError::truncated());
  FECRepairHeader h;
  readRepairCommon(r, h);
  h.lastLength = *r.u16();
  h.repairIndex = *r.u8();
  h.repairCount = *r.u8();
  h.lengthXor = 0;
  // Valid indexes run from 1 to repairCount - 1: a count of 3 allows 1 and 2, and a count below 2
  // allows none.
  if (!groupFitsFrame(h) || h.groupSize > FECRepairHeader::maxReedSolomonGroup || h.repairIndex == 0 ||
      h.repairIndex >= h.repairCount || h.repairCount > FECRepairHeader::maxRepairs) {
    return std::unexpected(WireError::invalidValue("fec group"));
  }
  // The header is consumed by now, so what remains is the parity, which must hold at least
  // lastLength bytes.
  if (r.remaining() < h.lastLength) return std::unexpected(WireError::invalidValue("fec length"));
  return Datagram::Fec{h, r.rest()};
}

WireResult<Datagram> decodeCursor(ByteReader& r) {
  // The 16 encoded bytes less the type and the visible flag leave 14 for the unchecked reads; the
  // flag is left to its own checked read.
  if (r.remaining() < CursorPosition::encodedSize - 2) return std::unexpected(WireError::truncated());
  CursorPosition c;
  c.seq = *r.u16();
  c.x = *r.f32();
  c.y = *r.f32();
  c.shapeHash = *r.u32();
  auto visible = r.boolean();
  if (!visible) return failed(visible);
  c.visible = *visible;
  return c;
}

WireResult<Datagram> decodeFeedback(ByteReader& r) {
  constexpr int kFixed = 28;  // bytes after the type up to and including the sample count
  if (r.remaining() < kFixed) return std::unexpected(WireError::truncated());
  TransportFeedback f;
  f.highestFrameSeq = *r.u32();
  f.receivedBytes = *r.u32();
  f.receivedDatagrams = *r.u16();
  f.intervalMillis = *r.u16();
  f.lostFrameBitmap = *r.u64();
  f.jitterMicros = *r.u32();
  f.decodeQueueDepth = *r.u8();
  f.lateFrames = *r.u16();
  const uint8_t n = *r.u8();
  // Refused before the samples are allocated. The encoder caps its count at the same limit, so its
  // own output passes.
  if (n > TransportFeedback::maxSamples) return std::unexpected(WireError::tooLarge(n));
  auto block = r.view(int64_t{n} * 8);
  if (!block) return failed(block);
  f.samples.resize(n);
  for (size_t i = 0; i < n; ++i) {
    f.samples[i] = {detail::load32(block->data() + 8 * i), detail::load32(block->data() + 8 * i + 4)};
  }
  // With fewer than 4 bytes left ackFrameSeq stays unset; one to three stray bytes are ignored
  // rather than treated as an error.
  if (r.remaining() >= 4) f.ackFrameSeq = *r.u32();
  return f;
}

WireResult<Datagram> decodePing(ByteReader& r) {
  auto id = r.u32();
  if (!id) return failed(id);
  auto isResponse = r.boolean();
  if (!isResponse) return failed(isResponse);
  auto time = r.u64();
  if (!time) return failed(time);
  return Ping{*id, *isResponse, *time};
}

WireResult<Datagram> decodeNack(ByteReader& r) {
  auto n = r.u8();
  if (!n) return failed(n);
  if (*n > Nack::maxEntries) return std::unexpected(WireError::tooLarge(*n));
  // Checked for the whole list up front: 3 entries need 24 bytes, and once those are present the
  // loop's reads cannot run short. Bytes beyond the list are ignored.
  if (r.remaining() < int64_t{*n} * 8) return std::unexpected(WireError::truncated());
  Nack nack;
  nack.entries.reserve(*n);
  for (int i = 0; i < *n; ++i) {
    NackEntry e;
    e.frameSeq = *r.u32();
    e.firstFragment = *r.u16();
    e.following = *r.u16();
    nack.entries.push_back(e);
  }
  return nack;
}

WireResult<Datagram> decodeInputBatch(ByteReader& r) {
  auto seq = r.u32();
  if (!seq) return failed(seq);
  auto events = InputEvent::decodeBatch(r.restView());
  if (!events) return failed(events);
  return Datagram::InputBatch{*seq, std::move(*events)};
}

}  // namespace

DatagramType Datagram::type() const { return std::visit(TypeOf{}, value); }

WireResult<void> Datagram::encode(ByteWriter& writer) const { return std::visit(Encoder{writer}, value); }

WireResult<base::Bytes> Datagram::encoded() const {
  ByteWriter writer(HalvernProtocol::maxDatagramSize);
  if (auto ok = encode(writer); !ok) return std::unexpected(ok.error());
  return std::move(writer).bytes();
}

WireResult<Datagram> Datagram::decode(base::ByteView bytes) {
  if (bytes.empty()) return std::unexpected(WireError::truncated());
  const auto type = datagramType(bytes[0]);
  if (!type) return std::unexpected(WireError::unknownType(bytes[0]));
  ByteReader r(bytes.subspan(1));
  switch (*type) {
    case DatagramType::video: return decodeVideo(r);
    case DatagramType::fec: return decodeXorRepair(r);
    case DatagramType::fecReedSolomon: return decodeReedSolomonRepair(r);
    case DatagramType::cursorPosition: return decodeCursor(r);
    // AudioDatagram handles its own type byte, in encoding too, so it gets the full bytes rather
    // than `r`, which is already past that byte.
    case DatagramType::audio: {
      auto audio = AudioDatagram::decode(bytes);
      if (!audio) return failed(audio);
      return std::move(*audio);
    }
    case DatagramType::feedback: return decodeFeedback(r);
    case DatagramType::ping: return decodePing(r);
    case DatagramType::nack: return decodeNack(r);
    case DatagramType::pointer: {
      auto state = PointerState::decode(r);
      if (!state) return failed(state);
      return *state;
    }
    case DatagramType::inputBatch: return decodeInputBatch(r);
    case DatagramType::audioReport: {
      auto report = AudioReport::decode(r);
      if (!report) return failed(report);
      return *report;
    }
  }
  // Not reached by the types datagramType accepts today, as each has a case above; one added there
  // without a case here would be reported as unknown.
  return std::unexpected(WireError::unknownType(bytes[0]));
}

}  // namespace halvern::viewer_protocol
