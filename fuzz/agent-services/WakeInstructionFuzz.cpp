// The wake instruction's two texts (MAC, then broadcast address, split at
// the first newline): an accepted instruction's texts read back the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent/services/WakeInstruction.hpp"

using namespace halvern::agent::services;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t cut = input.find('\n');
  const auto mac = input.substr(0, cut);
  // With no newline, cut is npos, so the whole input is the MAC text and the broadcast text is
  // empty. A newline as the last byte also leaves it empty, since substr accepts a start equal to
  // the size.
  const auto broadcast = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
  const std::set<IPv4> local{IPv4{0x0102A8C0u}};
  auto checked = WakeInstruction::check(mac, broadcast, local);
  if (auto parsed = MACAddress::parse(mac)) {
    if (MACAddress::parse(parsed->description()) != parsed) std::abort();
    // The low bit of the first byte marks a group address, so a MAC starting with 01 must not
    // parse.
    if (parsed->bytes[0] & 1) std::abort();
  }
  if (auto parsed = IPv4::parse(broadcast)) {
    if (IPv4::parse(parsed->description()) != parsed) std::abort();
  }
  if (checked) {
    // Acceptance needs the limited broadcast address or a member of local.
    if (checked->broadcast != IPv4::limitedBroadcast && !local.contains(checked->broadcast)) std::abort();
    if (!MACAddress::parse(mac) || !IPv4::parse(broadcast)) std::abort();
  }
  return 0;
}
