// Drives an InputSequencer with numbered batches from the stream and from
// datagrams, pointer states and resets, in an order a hostile viewer could
// choose. Each numbered batch carries a marker key whose code is its
// number, and each pointer state a tag in its x coordinate, so the checks
// see what was applied: numbered batches exactly once and in number order
// (until a reset), pointer states only serially newer than the one before and
// only once the batch they follow was applied, at most window - 1 batches
// held.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "media-transport/InputSequencer.hpp"
#include "viewer-protocol/ByteReader.hpp"
#include "viewer-protocol/InputBatch.hpp"
#include "viewer-protocol/SerialNewer.hpp"

namespace {

using halvern::media_transport::InputSequencer;
using halvern::viewer_protocol::ByteReader;
using halvern::base::ByteView;
using halvern::viewer_protocol::InputBatch;
using halvern::viewer_protocol::InputEvent;
using halvern::viewer_protocol::PointerState;
using halvern::viewer_protocol::serialNewer;

struct Sent {
  uint32_t seq = 0;
  uint32_t afterBatch = 0;
  bool inBatch = false;
};

struct Harness {
  InputSequencer sequencer;
  std::optional<uint16_t> lastMarker;
  std::optional<uint32_t> lastPointer;
  int64_t lastApplied = 0;
  std::array<Sent, 1024> sent{};
  uint32_t tags = 0;
  InputSequencer::Handler handler = [this](const InputEvent& e) { onEvent(e); };

  void onEvent(const InputEvent& e) {
    if (const auto* key = std::get_if<InputEvent::Key>(&e.value)) {
      if (lastMarker && key->code != static_cast<uint16_t>(*lastMarker + 1)) __builtin_trap();
      lastMarker = key->code;
    } else if (const auto* m = std::get_if<InputEvent::MouseAbsolute>(&e.value)) {
      const Sent& s = sent[static_cast<size_t>(m->x * 1024.0f) % sent.size()];
      // Relative states are applied unseen: compare only with the one
      // applied just before.
      const int64_t applied = sequencer.statistics().pointersApplied;
      if (lastPointer && applied == lastApplied + 1 && !serialNewer(s.seq, *lastPointer)) __builtin_trap();
      lastPointer = s.seq;
      lastApplied = applied;
      if (!s.inBatch && s.afterBatch != 0 && !serialNewer(sequencer.nextBatch(), s.afterBatch)) __builtin_trap();
    }
  }

  // Tags an absolute pointer state so the handler can tell which it was.
  PointerState tagged(PointerState p, bool inBatch) {
    if (!std::holds_alternative<PointerState::AbsoluteMotion>(p.motion)) return p;
    const uint32_t tag = tags++ % sent.size();
    sent[tag] = Sent{p.seq, p.afterBatch, inBatch};
    p.motion = PointerState::AbsoluteMotion{static_cast<float>(tag) / 1024.0f, 0};
    return p;
  }

  // Keys and plain absolute moves are the harness's markers: strip the
  // viewer's own, and put a marker first in a numbered batch.
  InputBatch marked(InputBatch batch) {
    std::vector<InputEvent> events;
    if (batch.seq) events.emplace_back(InputEvent::Key{static_cast<uint16_t>(*batch.seq), true, {}});
    for (auto& e : batch.events) {
      if (std::holds_alternative<InputEvent::Key>(e.value) || std::holds_alternative<InputEvent::MouseAbsolute>(e.value)) {
        continue;
      }
      if (const auto* p = std::get_if<PointerState>(&e.value)) {
        events.emplace_back(tagged(*p, true));
      } else {
        events.push_back(std::move(e));
      }
    }
    batch.events = std::move(events);
    return batch;
  }

  void check() const {
    const auto s = sequencer.statistics();
    if (sequencer.heldCount() < 0 || sequencer.heldCount() >= InputSequencer::window) __builtin_trap();
    if (s.batchesApplied < 0 || s.batchesFromDatagram > s.batchesApplied || s.pointersApplied < 0 ||
        s.pointersDropped < 0 || s.duplicateBatches < 0 || s.batchesHeld < 0) {
      __builtin_trap();
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Harness h;
  ByteReader in(ByteView(data, size));
  uint32_t base = 0;
  while (!in.isAtEnd()) {
    const uint8_t op = *in.u8();
    switch (op % 6) {
      case 0: {  // a batch body as the viewer wrote it
        auto length = in.u16();
        if (!length) return 0;
        auto bytes = in.view(std::min<int64_t>(*length, in.remaining()));
        if (!bytes) return 0;
        auto batch = InputBatch::decode(*bytes);
        if (!batch) break;
        h.sequencer.receive(h.marked(std::move(*batch)), (op & 0x80) != 0, h.handler);
        break;
      }
      case 1: {  // a numbered batch near the current numbers
        auto f = in.u8();
        if (!f) return 0;
        InputBatch batch;
        batch.seq = base + *f;
        if (op & 0x40) batch.events.emplace_back(InputEvent::ReleaseAll{});
        h.sequencer.receive(h.marked(std::move(batch)), (op & 0x80) != 0, h.handler);
        break;
      }
      case 2: {  // a pointer datagram body
        auto bytes = in.view(PointerState::encodedSize);
        if (!bytes) return 0;
        ByteReader r(*bytes);
        auto state = PointerState::decode(r);
        if (!state) break;
        h.sequencer.receive(h.tagged(*state, false), h.handler);
        break;
      }
      case 3: {  // a pointer state near the current numbers
        auto f = in.view(3);
        if (!f) return 0;
        PointerState p;
        p.seq = base + (*f)[0];
        p.afterBatch = (*f)[1] == 0 ? 0 : base + (*f)[1];
        if (op & 0x80) {
          p.motion = PointerState::RelativeMotion{(*f)[2] * 64, -(*f)[2]};
        } else {
          p.motion = PointerState::AbsoluteMotion{0.5f, 0.5f};
        }
        h.sequencer.receive(h.tagged(p, false), h.handler);
        break;
      }
      case 4: {
        auto jump = in.u32();
        if (!jump) return 0;
        base += op & 0x80 ? *jump : *jump % 128;
        break;
      }
      default:
        h.sequencer.reset();
        h.lastMarker.reset();
        h.lastPointer.reset();
        break;
    }
    h.check();
  }
  return 0;
}
