// Applies trust statements to a store that trusts one vouching device, as
// a Mac takes them from its viewers: raw statement bytes, statements our
// signer makes from the input's fields (devices, signers, Mac and host,
// issue times, nonces), replays, removals, pruning and time. Checked: only
// an applied statement adds a device (the statement's) and raises listSeq
// by one, nothing else it does changes the devices, a statement applied
// once never applies again, the lists stay within their limits, and the
// store survives its JSON form.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "admission/TrustedDeviceStore.hpp"
#include "trust-crypto/Ed25519.hpp"
#include "trust-crypto/Hex.hpp"

namespace {

using namespace halvern;
using admission::TrustedDeviceStore;
using trust_crypto::TrustIdentity;
using trust_crypto::TrustStatement;
using base::Bytes;
using Result = TrustedDeviceStore::StatementResult;

const Bytes kHost(32, 0x42);
constexpr int64_t kStart = 1'780'000'000;  // seconds since 1970

const trust_crypto::Ed25519PrivateKey& key(uint8_t seed) {
  static std::array<std::optional<trust_crypto::Ed25519PrivateKey>, 16> keys;
  auto& k = keys[seed % keys.size()];
  if (!k) k = trust_crypto::Ed25519PrivateKey::fromSeed(Bytes(32, static_cast<uint8_t>(seed % keys.size() + 1))).value();
  return *k;
}

TrustIdentity identity(uint8_t seed) {
  return TrustIdentity::make(viewer_protocol::DeviceKind::app, key(seed).publicKey()).value();
}

viewer_protocol::DeviceDescriptor app(std::optional<std::string> model = std::nullopt) {
  return {viewer_protocol::DeviceKind::app, viewer_protocol::DevicePlatform::iphone, std::nullopt, std::move(model)};
}

struct Reader {
  const uint8_t* p;
  size_t n;
  bool u8(uint8_t& v) {
    if (n < 1) return false;
    v = *p++, --n;
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TrustedDeviceStore store("acct", "mac-1", trust_crypto::Hex::encode(kHost), viewer_protocol::TrustMode::on,
                           TrustedDeviceStore::DevicePrompt::pending);
  int64_t nowSeconds = kStart;
  if (store.add(identity(0), app(), "voucher", trust_crypto::TrustAddedBy::atMac, std::nullopt, true,
                nowSeconds * 1'000'000) != TrustedDeviceStore::AddResult::added) {
    __builtin_trap();
  }
  std::set<std::string> applied;
  std::optional<Bytes> last;
  Reader in{data, size};
  uint8_t op = 0;

  const auto apply = [&](const auto& statement, const std::optional<std::string>& id,
                         const std::optional<TrustIdentity>& subject) {
    const auto before = store.devices.size();
    const auto seq = store.listSeq;
    const Result r = store.apply(statement, nowSeconds * 1'000'000);
    if (r == Result::applied()) {
      if (store.devices.size() != before + 1 || store.listSeq != seq + 1) __builtin_trap();
      if (subject && !store.device(*subject)) __builtin_trap();
      if (id && !applied.insert(*id).second) __builtin_trap();  // applied twice
    } else if (store.devices.size() != before || store.listSeq != seq) {
      __builtin_trap();
    }
  };

  while (in.u8(op)) {
    switch (op % 6) {
      case 0: {  // raw statement bytes
        uint8_t length = 0;
        if (!in.u8(length)) return 0;
        const size_t n = std::min<size_t>(length * 4u, in.n);
        const Bytes bytes(in.p, in.p + n);
        in.p += n, in.n -= n;
        auto decoded = TrustStatement::decode(bytes);
        apply(base::ByteView(bytes), decoded ? std::optional(decoded->id()) : std::nullopt,
              decoded ? std::optional(decoded->identity()) : std::nullopt);
        break;
      }
      case 1: {  // a statement our signer makes from fields
        uint8_t f[4] = {};
        for (auto& b : f) {
          if (!in.u8(b)) return 0;
        }
        const uint8_t signer = op & 0x80 ? f[0] & 0x0F : 0;
        const std::string mac = op & 0x40 ? "mac-2" : "mac-1";
        Bytes host = kHost;
        if (op & 0x20) host[0] ^= 1;
        const int64_t iat = nowSeconds + (static_cast<int64_t>(f[1]) - 128) * 30'000;
        auto statement = TrustStatement::sign(mac, host, app("m"), identity(f[2]), static_cast<uint64_t>(iat),
                                              Bytes(16, f[3]), key(signer));
        if (!statement) break;
        last = statement->encoded();
        apply(*statement, statement->id(), statement->identity());
        break;
      }
      case 2:  // the last statement again
        if (last) {
          auto decoded = TrustStatement::decode(*last);
          apply(base::ByteView(*last), decoded ? std::optional(decoded->id()) : std::nullopt, std::nullopt);
        }
        break;
      case 3: {
        uint8_t step = 0;
        if (!in.u8(step)) return 0;
        nowSeconds += int64_t{step} * (op & 0x80 ? 86'400 : 60);
        break;
      }
      case 4:
        if (store.devices.size() > 1) {
          const std::string id = store.devices[1 + (op >> 3) % (store.devices.size() - 1)].id;
          (void)store.remove(id, nowSeconds * 1'000'000);
        }
        break;
      default: store.prune(nowSeconds * 1'000'000); break;
    }
    if (static_cast<int64_t>(store.devices.size()) > TrustedDeviceStore::maxDevices) __builtin_trap();
    if (static_cast<int64_t>(store.tombstones.size()) > TrustedDeviceStore::maxRemembered) __builtin_trap();
    if (static_cast<int64_t>(store.seenStatements.size()) > TrustedDeviceStore::maxRemembered) __builtin_trap();
  }
  auto bytes = store.encoded();
  if (!bytes) __builtin_trap();
  auto again = TrustedDeviceStore::decode(*bytes);
  if (!again || !(*again == store)) __builtin_trap();
  return 0;
}
