/*
 * Converts hardware and IPv4 addresses between text and bytes. Parsing is strict and answers none
 * for anything malformed, so callers need no checks of the form afterwards.
 */
#include "agent/services/MACAddress.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>

namespace halvern::agent::services {
namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<MACAddress> MACAddress::fromBytes(std::span<const uint8_t> bytes) {
  if (bytes.size() != 6) return std::nullopt;
  MACAddress mac;
  std::copy(bytes.begin(), bytes.end(), mac.bytes.begin());
  return mac;
}

std::optional<MACAddress> MACAddress::parse(std::string_view text) {
  const char separator = text.find('-') != std::string_view::npos ? '-' : ':';
  // Six pairs and five separators make 17 characters, so the length alone rules out a wrong number
  // of well-formed pairs.
  if (text.size() != 17) return std::nullopt;
  MACAddress mac;
  size_t piece = 0;
  size_t start = 0;
  while (true) {
    const size_t end = std::min(text.find(separator, start), text.size());
    // A piece must be two characters long before they are read below. This also rejects mixed
    // separators: in "aa-bb:cc..." the second piece runs on past "bb".
    if (piece >= 6 || end - start != 2) return std::nullopt;
    const int high = hexDigit(text[start]);
    const int low = hexDigit(text[start + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // For "a5" this is 10 * 16 + 5 = 165.
    mac.bytes[piece++] = static_cast<uint8_t>(high * 16 + low);
    if (end == text.size()) break;
    start = end + 1;
  }
  if (piece != 6) return std::nullopt;
  if (std::all_of(mac.bytes.begin(), mac.bytes.end(), [](uint8_t b) { return b == 0; })) return std::nullopt;
  if (mac.bytes[0] & 0x01) return std::nullopt;  // a group address, broadcast among them
  return mac;
}

std::string MACAddress::description() const {
  return fmt::format("{:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", bytes[0], bytes[1], bytes[2], bytes[3], bytes[4],
                     bytes[5]);
}

std::optional<IPv4> IPv4::parse(std::string_view text) {
  if (text.size() > 15) return std::nullopt;
  if (std::count(text.begin(), text.end(), '.') != 3) return std::nullopt;
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string copy(text);
  in_addr address{};
  if (::inet_pton(AF_INET, copy.c_str(), &address) != 1) return std::nullopt;
  // Both sides are in network byte order, so nothing is swapped here or in description().
  return IPv4{address.s_addr};
}

std::string IPv4::description() const {
  in_addr address{};
  address.s_addr = value;
  char buffer[INET_ADDRSTRLEN] = {};
  if (!::inet_ntop(AF_INET, &address, buffer, sizeof buffer)) return {};
  return buffer;
}

}  // namespace halvern::agent::services
