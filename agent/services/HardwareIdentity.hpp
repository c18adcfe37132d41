#pragma once

// The hardware identifier given to the account server: SHA-256 over a fixed
// label, the platform UUID, ":" and the user id, as 43 characters of
// unpadded base64url. The UUID itself is never sent.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace halvern::agent::services::HardwareIdentity {

// The 20-byte domain-separation label; never to change.
inline constexpr std::string_view kLabel = "halvern/hardware/v1:";
static_assert(kLabel.size() == 20);

[[nodiscard]] std::string hardwareID(std::string_view platformUUID, uint32_t uid);
// From <root>/etc/machine-id and this process's real user id; none when
// the file is missing or empty.
[[nodiscard]] std::optional<std::string> current(const std::filesystem::path& root = "/");

}  // namespace halvern::agent::services::HardwareIdentity
