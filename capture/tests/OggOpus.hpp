/*
 * Wraps Opus packets into Ogg pages and splits an Ogg file back into packets, all in memory. The
 * writer emits its two header pages on construction; add() then appends one page per packet, in
 * playing order, and the last call must say so. bytes() is the file as far as it has been written.
 * The reader puts packets together from the lacing values.
 */
#pragma once

// A small Ogg Opus writer and reader (RFC 3533, RFC 7845) for the tests, so
// that our packets can meet opusdec and opusenc's files can meet our decoder.

#include <cstdint>
#include <string>
#include <vector>

namespace halvern::capture::codec_test {

// Ogg's CRC starts at 0, takes the highest bit first and has no final inversion, so the usual zlib
// CRC-32 gives other values.
inline uint32_t oggCrc(const std::vector<uint8_t>& bytes) {
  uint32_t crc = 0;
  for (uint8_t byte : bytes) {
    crc ^= static_cast<uint32_t>(byte) << 24;
    for (int i = 0; i < 8; ++i) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

class OggOpusWriter {
 public:
  OggOpusWriter(int channels, uint16_t preSkip) {
    std::vector<uint8_t> head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, static_cast<uint8_t>(channels)};
    put16(head, preSkip);
    put32(head, 48000);
    put16(head, 0);
    head.push_back(0);  // mapping family 0
    // 0x02 marks the page that begins the stream; both header pages carry granule position 0.
    page(head, 0, 0x02);
    std::vector<uint8_t> tags = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
    const std::string vendor = "halvern test";
    put32(tags, static_cast<uint32_t>(vendor.size()));
    tags.insert(tags.end(), vendor.begin(), vendor.end());
    put32(tags, 0);
    page(tags, 0, 0);
    // Positions count from the pre-skip: with 312, the page of the first 480-sample packet carries
    // 792.
    granule_ = preSkip;
  }
  // One packet per page; `samples` at 48 kHz.
  void add(const std::vector<uint8_t>& packet, int samples, bool last) {
    // The granule position names the end of the page's audio, so it is advanced before the page is
    // written.
    granule_ += static_cast<uint64_t>(samples);
    page(packet, granule_, last ? 0x04 : 0);
  }
  [[nodiscard]] const std::vector<uint8_t>& bytes() const { return out_; }

 private:
  static void put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
  }
  static void put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
  }
  void page(const std::vector<uint8_t>& packet, uint64_t granule, uint8_t flags) {
    std::vector<uint8_t> p = {'O', 'g', 'g', 'S', 0, flags};
    for (int i = 0; i < 8; ++i) p.push_back(static_cast<uint8_t>(granule >> (8 * i)));
    put32(p, 0x48414C56);  // stream serial
    put32(p, sequence_++);
    put32(p, 0);  // CRC, filled below
    // A length is written as 255s and a final value below 255: 600 becomes 255, 255, 90, and 510
    // becomes 255, 255, 0. The count is one byte, so a packet may have at most 65024 bytes.
    std::vector<uint8_t> lacing;
    size_t left = packet.size();
    while (left >= 255) {
      lacing.push_back(255);
      left -= 255;
    }
    lacing.push_back(static_cast<uint8_t>(left));
    p.push_back(static_cast<uint8_t>(lacing.size()));
    p.insert(p.end(), lacing.begin(), lacing.end());
    p.insert(p.end(), packet.begin(), packet.end());
    // The checksum covers the page with its own field still zero, and is then stored in that field
    // at offset 22.
    const uint32_t crc = oggCrc(p);
    for (int i = 0; i < 4; ++i) p[22 + i] = static_cast<uint8_t>(crc >> (8 * i));
    out_.insert(out_.end(), p.begin(), p.end());
  }

  std::vector<uint8_t> out_;
  uint32_t sequence_ = 0;
  uint64_t granule_ = 0;
};

// Every packet of the first logical stream, header packets included; empty
// on a malformed file.
inline std::vector<std::vector<uint8_t>> readOggPackets(const std::vector<uint8_t>& file) {
  std::vector<std::vector<uint8_t>> packets;
  std::vector<uint8_t> current;
  size_t offset = 0;
  // 27 bytes is the fixed part of a page header; its last byte holds the number of lacing values.
  while (offset + 27 <= file.size()) {
    if (file[offset] != 'O' || file[offset + 1] != 'g' || file[offset + 2] != 'g' || file[offset + 3] != 'S') return {};
    const size_t segments = file[offset + 26];
    if (offset + 27 + segments > file.size()) return {};
    size_t body = offset + 27 + segments;
    for (size_t i = 0; i < segments; ++i) {
      const size_t length = file[offset + 27 + i];
      if (body + length > file.size()) return {};
      current.insert(current.end(), file.begin() + static_cast<ptrdiff_t>(body),
                     file.begin() + static_cast<ptrdiff_t>(body + length));
      body += length;
      // A value below 255 ends the packet. After a 255 the bytes stay in current, and a packet can
      // so continue on the next page.
      if (length < 255) {
        packets.push_back(std::move(current));
        current.clear();
      }
    }
    offset = body;
  }
  return packets;
}

}  // namespace halvern::capture::codec_test
