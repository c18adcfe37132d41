#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "media-transport/Packetizer.hpp"
#include "media-transport/ReassemblyEvent.hpp"
#include "viewer-protocol/Datagram.hpp"

namespace halvern::media_transport::testing {

using base::Bytes;
using viewer_protocol::Datagram;
using viewer_protocol::VideoFlags;

// A frame of n bytes whose contents depend on its number, so a wrong
// fragment or frame never compares equal.
inline Bytes frameBytes(uint32_t seq, int64_t n) {
  Bytes b(static_cast<size_t>(n));
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>((i * 31 + seq * 7 + (i >> 8)) & 0xFF);
  return b;
}

// The decoded datagrams the real packetizer makes of one frame, in send
// order: per group its fragments, then Reed-Solomon repairs, then XOR.
inline std::vector<Datagram> packetize(const Bytes& frame, uint32_t seq, VideoFlags flags, int64_t group = 0,
                                       int64_t repairs = 0, int64_t datagramSize = 116, uint32_t sendTime = 1000) {
  Packetizer packetizer(datagramSize, group);
  auto bytes = packetizer.packetize(frame, seq, 0, flags, sendTime, group, repairs);
  EXPECT_TRUE(bytes.has_value());
  std::vector<Datagram> out;
  if (!bytes) return out;
  for (const Bytes& b : *bytes) {
    auto d = Datagram::decode(b);
    EXPECT_TRUE(d.has_value());
    if (d) out.push_back(std::move(*d));
  }
  return out;
}

inline bool isVideo(const Datagram& d) { return std::holds_alternative<Datagram::Video>(d.value); }
inline const Datagram::Video& video(const Datagram& d) { return std::get<Datagram::Video>(d.value); }
inline const Datagram::Fec& fec(const Datagram& d) { return std::get<Datagram::Fec>(d.value); }

// The video datagram of fragment i.
inline const Datagram& fragment(const std::vector<Datagram>& ds, int64_t i) {
  for (const Datagram& d : ds) {
    if (isVideo(d) && video(d).header.fragmentIndex == i) return d;
  }
  ADD_FAILURE() << "no fragment " << i;
  return ds.front();
}

// The repair datagram of group g with repair index k, if sent.
inline std::optional<Datagram> repair(const std::vector<Datagram>& ds, int g, int k) {
  for (const Datagram& d : ds) {
    if (!isVideo(d) && fec(d).header.fecGroup == g && fec(d).header.repairIndex == k) return d;
  }
  return std::nullopt;
}

inline Datagram retransmitted(Datagram d) {
  std::get<Datagram::Video>(d.value).header.flags.insert(VideoFlags::retransmission);
  return d;
}

// Events as short text: "F7" for frame 7, "L5" for lost 5.
inline std::vector<std::string> describe(const std::vector<ReassemblyEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (const auto* f = e.frame()) out.push_back("F" + std::to_string(f->frameSeq));
    if (const auto* l = e.lost()) out.push_back("L" + std::to_string(l->frameSeq));
  }
  return out;
}

}  // namespace halvern::media_transport::testing
