/*
 * Reads numeric IP addresses into network-order bytes and sorts them into classes by their leading
 * bytes. parse() trims the text, strips brackets, port and zone, and lets inet_pton judge the
 * rest. The stored length, 4 or 16 bytes, then decides which rules text() and addressClass()
 * apply. Host names are not looked up; they yield nothing.
 */
#include "peer-net/NumericIP.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>

namespace halvern::peer_net {

std::string_view rawText(AddressClass value) {
  switch (value) {
    case AddressClass::lan:
      return "lan";
    case AddressClass::linkLocal:
      return "link-local";
    case AddressClass::loopback:
      return "loopback";
    case AddressClass::shared:
      return "shared";
    case AddressClass::public_:
      return "public";
  }
  return "public";
}

std::optional<AddressClass> addressClassFromRawText(std::string_view text) {
  for (AddressClass c : {AddressClass::lan, AddressClass::linkLocal, AddressClass::loopback, AddressClass::shared,
                         AddressClass::public_}) {
    if (rawText(c) == text) return c;
  }
  return std::nullopt;
}

std::optional<NumericIP> NumericIP::parse(std::string_view text) {
  // Spaces and tabs only: a line break makes the text no address.
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(" \t") - first + 1);

  std::string_view candidate;
  if (text.find('[') != std::string_view::npos) {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    if (close < 1) return std::nullopt;
    candidate = text.substr(1, close - 1);
  } else if (std::count(text.begin(), text.end(), ':') == 1) {
    candidate = text.substr(0, text.find(':'));
  } else {
    candidate = text;
  }
  // Cuts the zone, so fe80::1%en0 becomes fe80::1. Without a percent sign find returns npos and
  // substr keeps everything.
  candidate = candidate.substr(0, candidate.find('%'));

  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string zeroTerminated(candidate);
  std::array<uint8_t, 16> buffer{};
  if (inet_pton(AF_INET, zeroTerminated.c_str(), buffer.data()) == 1) {
    return NumericIP({buffer.begin(), buffer.begin() + 4});
  }
  if (inet_pton(AF_INET6, zeroTerminated.c_str(), buffer.data()) == 1) {
    const bool mapped = std::all_of(buffer.begin(), buffer.begin() + 10, [](uint8_t b) { return b == 0; }) &&
                        buffer[10] == 0xFF && buffer[11] == 0xFF;
    if (mapped) return NumericIP({buffer.begin() + 12, buffer.end()});
    return NumericIP({buffer.begin(), buffer.end()});
  }
  return std::nullopt;
}

std::string NumericIP::text() const {
  std::array<char, INET6_ADDRSTRLEN> out{};
  const int family = isIPv4() ? AF_INET : AF_INET6;
  if (inet_ntop(family, bytes_.data(), out.data(), out.size()) == nullptr) return {};
  return out.data();
}

AddressClass NumericIP::addressClass() const {
  if (isIPv4()) {
    const uint8_t a = bytes_[0];
    const uint8_t b = bytes_[1];
    if (a == 10) return AddressClass::lan;
    if (a == 172 && b >= 16 && b <= 31) return AddressClass::lan;
    if (a == 192 && b == 168) return AddressClass::lan;
    if (a == 169 && b == 254) return AddressClass::linkLocal;
    if (a == 127) return AddressClass::loopback;
    if (a == 100 && b >= 64 && b <= 127) return AddressClass::shared;
    return AddressClass::public_;
  }
  const bool loopback =
      std::all_of(bytes_.begin(), bytes_.begin() + 15, [](uint8_t x) { return x == 0; }) && bytes_[15] == 1;
  if (loopback) return AddressClass::loopback;
  static constexpr std::array<uint8_t, 6> kOverlay = {0xfd, 0x7a, 0x11, 0x5c, 0xa1, 0xe0};
  // Must come before the next test: this prefix begins with 0xFD, so the wider check would class
  // it as lan.
  if (std::equal(kOverlay.begin(), kOverlay.end(), bytes_.begin())) return AddressClass::shared;
  if (bytes_[0] == 0xFC || bytes_[0] == 0xFD) return AddressClass::lan;
  if (bytes_[0] == 0xFE && bytes_[1] >= 0x80 && bytes_[1] <= 0xBF) return AddressClass::linkLocal;
  return AddressClass::public_;
}

std::optional<AddressClass> addressClassOf(std::string_view text) {
  auto ip = NumericIP::parse(text);
  if (!ip) return std::nullopt;
  return ip->addressClass();
}

}  // namespace halvern::peer_net
