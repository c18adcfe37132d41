// Address texts from sockets, interfaces and candidates: whatever reads as
// an address writes as text that reads back to the same address.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "peer-net/NumericIP.hpp"
#include "peer-net/PreviewLink.hpp"

using namespace halvern::peer_net;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto ip = NumericIP::parse(text)) {
    auto again = NumericIP::parse(ip->text());
    if (!again || *again != *ip) __builtin_trap();
    if (addressClassOf(text) != ip->addressClass()) __builtin_trap();
  }
  // Ticket claims as the preview link reads them.
  (void)PreviewLink::scopeOfTicket(text);
  return 0;
}
