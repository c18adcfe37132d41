/*
 * Hashes the machine id together with the user id, so one user on one machine keeps the same
 * identifier while another user there gets a different one.
 */
#include "agent/services/HardwareIdentity.hpp"

#include <unistd.h>

#include <algorithm>

#include "agent/services/linux/SysfsText.hpp"
#include "base/Base64.hpp"
#include "trust-crypto/Sha256.hpp"

namespace halvern::agent::services::HardwareIdentity {

std::string hardwareID(std::string_view platformUUID, uint32_t uid) {
  std::string input(kLabel);
  input += platformUUID;
  input += ':';
  input += std::to_string(uid);
  const auto digest = trust_crypto::sha256(
      base::ByteView(reinterpret_cast<const uint8_t*>(input.data()), input.size()));
  std::string text = base::base64Encode(base::ByteView(digest.data(), digest.size()));
  // Base64 of 32 bytes is 44 characters with one "=", which leaves 43 once the padding is erased.
  std::replace(text.begin(), text.end(), '+', '-');
  std::replace(text.begin(), text.end(), '/', '_');
  std::erase(text, '=');
  return text;
}

std::optional<std::string> current(const std::filesystem::path& root) {
  auto id = sysfs::readLine(sysfs::under(root, "/etc/machine-id"));
  // An empty id would otherwise give machines without one the same identifier per user id.
  if (!id || id->empty()) return std::nullopt;
  return hardwareID(*id, static_cast<uint32_t>(::getuid()));
}

}  // namespace halvern::agent::services::HardwareIdentity
