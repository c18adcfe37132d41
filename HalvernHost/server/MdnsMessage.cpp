/*
 * Writes a multicast-DNS query for a name's IPv4 and IPv6 addresses and reads the addresses out of
 * a response. addresses() walks the packet front to back with a Reader: header, questions, then
 * records, each of which must be read or skipped in full to find the next. Any read that does not
 * fit ends the walk with an empty list, even if addresses were already found.
 */
#include "HalvernHost/server/MdnsMessage.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace halvern::halvern_host::server {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  // Without the final dot, "host.local." and "host.local" compare equal.
  if (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

// A cursor over a packet it does not own. A read that would pass the end returns false and leaves
// the position where it was.
class Reader {
 public:
  explicit Reader(base::ByteView p) : p_(p) {}
  bool u16(uint16_t& v) {
    if (at_ + 2 > p_.size()) return false;
    v = static_cast<uint16_t>(p_[at_] << 8 | p_[at_ + 1]);
    at_ += 2;
    return true;
  }
  bool skip(size_t n) {
    if (at_ + n > p_.size()) return false;
    at_ += n;
    return true;
  }
  // A name with compression pointers; each pointer must point backwards,
  // so the walk ends.
  bool name(std::string& out) {
    out.clear();
    size_t pos = at_;
    bool jumped = false;
    size_t limit = p_.size();
    for (int steps = 0; steps < 128; ++steps) {
      if (pos >= p_.size()) return false;
      const uint8_t len = p_[pos];
      if (len == 0) {
        // The cursor moves past the name as it stands in the record, here or at the first pointer,
        // and not to where a pointer led.
        if (!jumped) at_ = pos + 1;
        return out.size() <= 255;
      }
      if ((len & 0xC0) == 0xC0) {
        if (pos + 1 >= p_.size()) return false;
        // The low 14 bits are an offset from the packet's start: bytes C0 0C give 12, the first
        // byte after the header.
        const size_t target = static_cast<size_t>((len & 0x3F) << 8 | p_[pos + 1]);
        // Each target must lie below the current position and below the previous target, so
        // pointers cannot form a cycle.
        if (target >= pos || target >= limit) return false;
        if (!jumped) at_ = pos + 2;
        jumped = true;
        limit = target;
        pos = target;
        continue;
      }
      // A plain label has its top two bits clear, so it is at most 63 bytes long; it must also fit
      // in the packet.
      if ((len & 0xC0) != 0 || pos + 1 + len > p_.size()) return false;
      if (!out.empty()) out += '.';
      out.append(reinterpret_cast<const char*>(p_.data() + pos + 1), len);
      if (out.size() > 255) return false;
      pos += 1 + len;
    }
    return false;
  }
  [[nodiscard]] size_t at() const { return at_; }

 private:
  base::ByteView p_;
  size_t at_ = 0;
};

}  // namespace

std::optional<base::Bytes> MdnsMessage::query(std::string_view name, uint16_t id) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return std::nullopt;
  // The header holds the id, zero flags and a question count of 2; the other three counts are
  // zero.
  base::Bytes out = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 0, 0, 0, 2, 0, 0, 0, 0, 0, 0};
  base::Bytes encoded;
  size_t start = 0;
  while (start <= name.size()) {
    const size_t dot = std::min(name.find('.', start), name.size());
    const size_t len = dot - start;
    // An empty label, as in "a..b", is refused, since a zero length would end the name early.
    // "ab.local" becomes 2 "ab" 5 "local" 0.
    if (len == 0 || len > 63) return std::nullopt;
    encoded.push_back(static_cast<uint8_t>(len));
    encoded.insert(encoded.end(), name.begin() + static_cast<ptrdiff_t>(start),
                   name.begin() + static_cast<ptrdiff_t>(dot));
    start = dot + 1;
    if (dot == name.size()) break;
  }
  encoded.push_back(0);
  for (const uint16_t type : {uint16_t{1}, uint16_t{28}}) {
    out.insert(out.end(), encoded.begin(), encoded.end());
    out.insert(out.end(), {0, static_cast<uint8_t>(type), 0x80, 0x01});  // class IN, unicast answer wanted
  }
  return out;
}

std::vector<std::string> MdnsMessage::addresses(base::ByteView packet, std::string_view name) {
  if (packet.size() < 12 || packet.size() > maxBytes) return {};
  Reader r(packet);
  uint16_t id, flags, qd, an, ns, ar;
  if (!r.u16(id) || !r.u16(flags) || !r.u16(qd) || !r.u16(an) || !r.u16(ns) || !r.u16(ar)) return {};
  if ((flags & 0x8000) == 0) return {};  // a query, not a response
  const std::string wanted = lower(name);
  std::string owner;
  for (uint16_t i = 0; i < qd; ++i) {
    // The 4 bytes after a question's name are its type and class.
    if (!r.name(owner) || !r.skip(4)) return {};
  }
  std::vector<std::string> out;
  const size_t records = static_cast<size_t>(an) + ns + ar;
  for (size_t i = 0; i < records; ++i) {
    uint16_t type, klass, ttlHigh, ttlLow, length;
    if (!r.name(owner) || !r.u16(type) || !r.u16(klass) || !r.u16(ttlHigh) || !r.u16(ttlLow) || !r.u16(length)) {
      return {};
    }
    // The offset is taken before the skip, which then proves that all length bytes are present for
    // inet_ntop.
    const size_t data = r.at();
    if (!r.skip(length)) return {};
    // Authority records are walked but not used: with an = 1, ns = 2 and ar = 1, records 0 and 3
    // count.
    const bool counted = i < an || i >= static_cast<size_t>(an) + ns;
    // In multicast DNS the top bit of a record's class is the cache-flush flag, so it is masked
    // off before comparing with IN.
    if (!counted || (klass & 0x7FFF) != 1 || lower(owner) != wanted) continue;
    std::array<char, INET6_ADDRSTRLEN> text{};
    // The length must match the type, as inet_ntop reads a fixed 4 or 16 bytes.
    if (type == 1 && length == 4) {
      ::inet_ntop(AF_INET, packet.data() + data, text.data(), text.size());
    } else if (type == 28 && length == 16) {
      ::inet_ntop(AF_INET6, packet.data() + data, text.data(), text.size());
    } else {
      continue;
    }
    std::string address(text.data());
    if (std::find(out.begin(), out.end(), address) == out.end()) out.push_back(std::move(address));
  }
  return out;
}

}  // namespace halvern::halvern_host::server
