/*
 * Builds audio datagrams that carry the new packet followed by copies of the previous ones, so a
 * lost datagram can be made good by a later one. write lays out header, packet and repeats in
 * output_, then puts the packet into a history ring for the datagrams to come. setRedundancy and
 * setEpoch take effect from the next packet.
 */
#include "media-transport/AudioPacketizer.hpp"

#include <algorithm>
#include <cstring>

#include "viewer-protocol/AudioPacketHeader.hpp"
#include "viewer-protocol/DatagramType.hpp"

namespace halvern::media_transport {
namespace {

// At most 3, because the count shares a header byte with the flag 0x04 and has two bits.
int64_t clampRedundancy(int64_t value) { return std::clamp<int64_t>(value, 0, 3); }

// Most significant byte first: 0x1234 is written as 0x12, 0x34.
void put16(uint8_t* at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v >> 8);
  at[1] = static_cast<uint8_t>(v);
}

void put32(uint8_t* at, uint32_t v) {
  put16(at, static_cast<uint16_t>(v >> 16));
  put16(at + 2, static_cast<uint16_t>(v));
}

}  // namespace

AudioPacketizer::AudioPacketizer(int64_t maxDatagramSize, int64_t redundancy)
    : maxDatagramSize_(maxDatagramSize), redundancy_(clampRedundancy(redundancy)) {
  output_.resize(static_cast<size_t>(std::max<int64_t>(maxDatagramSize, 0)));
}

void AudioPacketizer::setRedundancy(int64_t value) { redundancy_ = clampRedundancy(value); }

void AudioPacketizer::setEpoch(uint8_t epoch) {
  // Packets of the former epoch must not ride along as repeats in the new one; the sequence
  // numbers run on.
  if (epoch != epoch_) historyCount_ = 0;
  epoch_ = epoch;
}

WireResult<Bytes> AudioPacketizer::packetize(ByteView packet, uint32_t captureMicros, uint32_t videoLagMicros,
                                             uint8_t frameUnits, bool discontinuity) {
  return packetize(packet, captureMicros, videoLagMicros, frameUnits, discontinuity,
                   [](ByteView datagram) { return Bytes(datagram.begin(), datagram.end()); });
}

WireResult<size_t> AudioPacketizer::write(ByteView packet, uint32_t captureMicros, uint32_t videoLagMicros,
                                          uint8_t frameUnits, bool discontinuity) {
  const auto n = static_cast<int64_t>(packet.size());
  constexpr int64_t fixed = viewer_protocol::AudioPacketHeader::encodedSize;
  // Rejected before any state changes, so a failed call uses up no sequence number.
  if (n > maxPacketSize || maxDatagramSize_ < n + fixed) return std::unexpected(WireError::tooLarge(n));

  // Repeats never reach back across a discontinuity.
  if (discontinuity) historyCount_ = 0;
  const uint16_t seq = nextSeq_++;

  uint8_t* out = output_.data();
  out[0] = static_cast<uint8_t>(viewer_protocol::DatagramType::audio);
  out[2] = epoch_;
  out[3] = frameUnits;
  put16(out + 4, seq);
  put32(out + 6, captureMicros);
  put16(out + 10, static_cast<uint16_t>(std::min<uint32_t>(videoLagMicros, 0xFFFF)));
  put16(out + 12, static_cast<uint16_t>(n));
  if (n > 0) std::memcpy(out + fixed, packet.data(), static_cast<size_t>(n));
  int64_t at = fixed + n;

  // Older packets, newest first; none is split, and once one does not fit
  // no older one is tried.
  int64_t written = 0;
  bool trimmed = false;
  const int64_t wanted = std::min(historyCount_, redundancy_);
  for (int64_t k = 1; k <= wanted; ++k) {
    // The head is the slot written next, so k = 1 is the newest packet; adding kHistory keeps the
    // index from going negative when the head is 0.
    const int64_t slot = ((historyHead_ - k) % kHistory + kHistory) % kHistory;
    const int64_t length = historyLengths_[static_cast<size_t>(slot)];
    if (at + 2 + length > maxDatagramSize_) {
      trimmed = true;
      // A repeat has no number of its own: its place gives seq - k, so a gap would shift all older
      // ones.
      break;
    }
    put16(out + at, static_cast<uint16_t>(length));
    if (length > 0) {
      std::memcpy(out + at + 2, history_.data() + slot * maxPacketSize, static_cast<size_t>(length));
    }
    at += 2 + length;
    ++written;
  }
  // Written last, since only now is the number of repeats known.
  out[1] = static_cast<uint8_t>(written | (discontinuity ? 0x04 : 0));
  if (trimmed) ++redundancyTrimmed_;

  // Stored after the loop, so a packet never repeats itself.
  if (n > 0) std::memcpy(history_.data() + historyHead_ * maxPacketSize, packet.data(), static_cast<size_t>(n));
  historyLengths_[static_cast<size_t>(historyHead_)] = n;
  historyHead_ = (historyHead_ + 1) % kHistory;
  historyCount_ = std::min<int64_t>(historyCount_ + 1, kHistory);
  return static_cast<size_t>(at);
}

}  // namespace halvern::media_transport
