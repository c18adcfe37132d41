/*
 * Splits a frame into fragments and closes each group with its repair datagrams, all written into
 * one buffer. The sizes are settled first, so a frame that is too large is turned away before the
 * batch changes. Each group's payloads are then copied in, and the repairs are computed from
 * pointers to those copies, which stay valid because the buffer does not grow after reset. Scratch
 * buffers are kept between calls, so two threads must not use one Packetizer at once.
 */
#include "media-transport/Packetizer.hpp"

#include <algorithm>
#include <cstring>

#include "media-transport/ReedSolomon.hpp"
#include "viewer-protocol/FECRepairHeader.hpp"
#include "viewer-protocol/VideoFragmentHeader.hpp"

namespace halvern::media_transport {
namespace {

using viewer_protocol::FECRepairHeader;
using viewer_protocol::VideoFragmentHeader;

int64_t ceilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

// out[0, length) ^= in[0, length), eight bytes at a time where possible.
void xorInto(uint8_t* out, const uint8_t* in, size_t length) {
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    // memcpy allows these 8-byte loads and stores at unaligned addresses.
    uint64_t a, b;
    std::memcpy(&a, out + i, 8);
    std::memcpy(&b, in + i, 8);
    a ^= b;
    std::memcpy(out + i, &a, 8);
  }
  for (; i < length; ++i) out[i] ^= in[i];
}

struct Dimensions {
  int64_t payload = 0;    // bytes per fragment
  int64_t fragments = 0;  // n
  int64_t groupSize = 0;  // g; 0 = no repair groups
  int64_t groups = 0;
  int64_t repairs = 0;  // r per group
};

}  // namespace

Packetizer::Packetizer(int64_t maxDatagramSize, int64_t fecGroupSize)
    : maxDatagramSize_(std::max(maxDatagramSize, minimumDatagramSize)), fecGroupSize_(fecGroupSize) {}

Packetizer::Result Packetizer::packetize(base::ByteView frame, uint32_t frameSeq, uint8_t display,
                                         viewer_protocol::VideoFlags flags, uint32_t sendTimeMicros,
                                         std::optional<int64_t> fecGroupSize, int64_t fecRepairs,
                                         PacketBatch& batch) {
  const auto frameBytes = static_cast<int64_t>(frame.size());
  const int64_t askedGroup = fecGroupSize.value_or(fecGroupSize_);
  Dimensions d;
  // Reed-Solomon repairs have a header two bytes longer, so the payload shrinks to keep them
  // within the datagram size: 1200 gives 1184 bytes, or 1182 with two or more repairs.
  d.payload = fecRepairs < 2 ? maxDatagramSize_ - 16 : maxDatagramSize_ - 18;
  // The fragment count has to fit in a uint16_t.
  if (d.payload * 65535 < frameBytes) {
    return std::unexpected(PacketizeError{PacketizeError::Kind::frameTooLarge, frameBytes});
  }
  // An empty frame still yields one fragment, with no payload.
  d.fragments = std::max<int64_t>(1, ceilDiv(frameBytes, d.payload));
  if (askedGroup >= 1) {
    // The group number is one byte, so groups grow until at most 256 are needed: 1000 fragments
    // with an asked size of 3 get groups of 4, which makes 250.
    d.groupSize = std::max(askedGroup, ceilDiv(d.fragments, 256));
    d.groups = ceilDiv(d.fragments, d.groupSize);
    d.repairs = std::min<int64_t>(std::max<int64_t>(fecRepairs, 1), ReedSolomon::maxRepairs);
    // Groups too large for Reed-Solomon keep just the XOR repair.
    if (d.groupSize > ReedSolomon::maxGroup) d.repairs = 1;
  }
  const auto fragmentLength = [&](int64_t j) {
    return std::min(d.payload, frameBytes - j * d.payload);  // the empty frame's one fragment: 0
  };

  int64_t total = frameBytes + 16 * d.fragments;
  for (int64_t gi = 0; gi < d.groups; ++gi) {
    // Per group, r - 1 headers of 18 bytes and one of 16: for r = 3 that is 52, or 18 * 3 - 2. The
    // payload part is the length of the group's first fragment, once per repair.
    total += 18 * d.repairs - 2 + d.repairs * std::max<int64_t>(fragmentLength(gi * d.groupSize), 0);
  }
  batch.reset(d.fragments + d.groups * d.repairs, total);

  uint8_t* const base = batch.storage.data();
  int64_t at = 0;
  int64_t index = 0;
  // Hands out the next `length` bytes and records where they end. It checks no bounds, so `total`
  // must cover every call, and the order of calls is the datagram order.
  const auto open = [&](int64_t length) {
    uint8_t* p = base + at;
    at += length;
    batch.starts[static_cast<size_t>(++index)] = at;
    return p;
  };

  VideoFragmentHeader video{display, frameSeq, 0, static_cast<uint16_t>(d.fragments), flags, sendTimeMicros, 0};
  FECRepairHeader repair;
  repair.display = display;
  repair.frameSeq = frameSeq;
  repair.frameFragmentCount = static_cast<uint16_t>(d.fragments);
  repair.flags = flags;

  uint8_t* outs[ReedSolomon::maxRepairs];
  int rows[ReedSolomon::maxRepairs];

  // Without repairs the whole frame is handled as one group, numbered 0.
  const int64_t groupSpan = d.groups > 0 ? d.groupSize : d.fragments;
  const int64_t groupCount = d.groups > 0 ? d.groups : 1;
  for (int64_t gi = 0; gi < groupCount; ++gi) {
    const int64_t first = gi * groupSpan;
    const int64_t size = std::min(groupSpan, d.fragments - first);
    const int64_t repairLength = std::max<int64_t>(fragmentLength(first), 0);
    uint16_t lengthXor = 0;
    int64_t lastLength = 0;
    video.fecGroup = static_cast<uint8_t>(d.groups > 0 ? gi : 0);
    // This vector only grows and may hold stale pointers past `size`, so encode is given the size
    // explicitly.
    if (groupPayloads_.size() < static_cast<size_t>(size)) groupPayloads_.resize(static_cast<size_t>(size));
    for (int64_t j = first; j < first + size; ++j) {
      const int64_t length = std::max<int64_t>(fragmentLength(j), 0);
      uint8_t* p = open(VideoFragmentHeader::encodedSize + length);
      video.fragmentIndex = static_cast<uint16_t>(j);
      video.store(p);
      if (length > 0) std::memcpy(p + VideoFragmentHeader::encodedSize, frame.data() + j * d.payload, static_cast<size_t>(length));
      const uint8_t* payload = p + VideoFragmentHeader::encodedSize;
      if (d.repairs >= 2 && length < repairLength) {
        // Only the frame's last fragment is short; the kernel reads whole rows.
        padded_.assign(static_cast<size_t>(repairLength), 0);
        if (length > 0) std::memcpy(padded_.data(), payload, static_cast<size_t>(length));
        payload = padded_.data();
      }
      groupPayloads_[static_cast<size_t>(j - first)] = payload;
      // XORing this with the lengths that arrived gives the length of a single missing fragment.
      // Lengths 1184, 1184 and 300 make 300; if the last is lost, 1184 ^ 1184 ^ 300 returns 300.
      lengthXor ^= static_cast<uint16_t>(length);
      lastLength = length;
    }
    if (d.groups == 0) continue;

    repair.fecGroup = static_cast<uint8_t>(gi);
    repair.firstFragment = static_cast<uint16_t>(first);
    repair.groupSize = static_cast<uint16_t>(size);
    repair.repairCount = static_cast<uint8_t>(d.repairs);
    // Repairs 1 to r - 1 come first and carry lastLength; their payloads stay unwritten until
    // encode runs below.
    for (int64_t i = 1; i < d.repairs; ++i) {
      uint8_t* p = open(FECRepairHeader::reedSolomonEncodedSize + repairLength);
      repair.repairIndex = static_cast<uint8_t>(i);
      repair.lengthXor = 0;
      repair.lastLength = static_cast<uint16_t>(lastLength);
      repair.store(p);
      rows[i - 1] = static_cast<int>(i);
      outs[i - 1] = p + FECRepairHeader::reedSolomonEncodedSize;
    }
    uint8_t* x = open(FECRepairHeader::encodedSize + repairLength);
    repair.repairIndex = 0;
    repair.lengthXor = lengthXor;
    repair.lastLength = 0;
    repair.store(x);
    uint8_t* xorPayload = x + FECRepairHeader::encodedSize;

    if (d.repairs >= 2) {
      // The loop above filled slots 0 to r - 2, so the XOR repair takes the last one. Each entry
      // in rows must match the same entry in outs.
      rows[d.repairs - 1] = 0;
      outs[d.repairs - 1] = xorPayload;
      ReedSolomon::encode({groupPayloads_.data(), static_cast<size_t>(size)}, {rows, static_cast<size_t>(d.repairs)},
                          {outs, static_cast<size_t>(d.repairs)}, static_cast<int>(repairLength));
    } else if (repairLength > 0) {
      // The first fragment is the group's longest; shorter ones are zero-padded.
      std::memcpy(xorPayload, groupPayloads_[0], static_cast<size_t>(repairLength));
      for (int64_t j = first + 1; j < first + size; ++j) {
        xorInto(xorPayload, groupPayloads_[static_cast<size_t>(j - first)],
                static_cast<size_t>(std::max<int64_t>(fragmentLength(j), 0)));
      }
    }
  }
  // Set last; until here the count is still the 0 left by reset.
  batch.count = index;
  return {};
}

std::expected<std::vector<base::Bytes>, Packetizer::PacketizeError> Packetizer::packetize(
    base::ByteView frame, uint32_t frameSeq, uint8_t display, viewer_protocol::VideoFlags flags,
    uint32_t sendTimeMicros, std::optional<int64_t> fecGroupSize, int64_t fecRepairs) {
  // Uses a fresh batch and copies each datagram out, so unlike the other overload it allocates on
  // every call.
  PacketBatch batch;
  auto ok = packetize(frame, frameSeq, display, flags, sendTimeMicros, fecGroupSize, fecRepairs, batch);
  if (!ok) return std::unexpected(ok.error());
  std::vector<base::Bytes> out;
  out.reserve(static_cast<size_t>(batch.count));
  for (int64_t i = 0; i < batch.count; ++i) {
    const auto view = batch.datagram(i);
    out.emplace_back(view.begin(), view.end());
  }
  return out;
}

}  // namespace halvern::media_transport
