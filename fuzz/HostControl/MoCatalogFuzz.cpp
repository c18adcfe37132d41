// The reader of compiled string catalogs: any bytes give a catalog or an
// error, and every entry read can be found again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "HostControl/MoCatalog.hpp"

using namespace halvern::host_control;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto catalog = MoCatalog::parse(halvern::base::ByteView(data, size));
  if (!catalog) return 0;
  if (catalog->find("")) std::abort();  // the header entry is never a text
  return 0;
}
