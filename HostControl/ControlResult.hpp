#pragma once

#include <optional>

#include "HostControl/detail/RawValue.hpp"
#include "base/Json.hpp"

namespace halvern::host_control {

// Why a request failed.
enum class ControlFailure {
  invalidCredentials, rateLimited, offline, serverUnreachable, macLimit, notSignedIn, alreadySignedIn, invalid,
  internalError, macIdentityChanged,
};
template <>
struct RawValues<ControlFailure> {
  static constexpr std::array<std::string_view, 10> names{
      "invalidCredentials", "rateLimited", "offline", "serverUnreachable", "macLimit",
      "notSignedIn", "alreadySignedIn", "invalid", "internalError", "macIdentityChanged"};
};

// `macIdentityChanged` exists since version 3; older clients get `internalError`.
[[nodiscard]] constexpr ControlFailure spokenFailure(ControlFailure failure, int version) {
  return (version < 3 && failure == ControlFailure::macIdentityChanged) ? ControlFailure::internalError : failure;
}

// Why the agent does not serve a client.
enum class RefuseReason { versionMismatch, unauthorizedPeer };
template <>
struct RawValues<RefuseReason> {
  static constexpr std::array<std::string_view, 2> names{"versionMismatch", "unauthorizedPeer"};
};

// The answer to one request: ok, or failed with a reason.
struct ControlResult {
  std::optional<ControlFailure> failure;  // none: ok

  [[nodiscard]] static ControlResult ok() { return {}; }
  [[nodiscard]] static ControlResult failed(ControlFailure f) { return {f}; }
  [[nodiscard]] bool isOk() const { return !failure; }

  [[nodiscard]] ControlResult spoken(int version) const {
    return failure ? failed(spokenFailure(*failure, version)) : ok();
  }

  bool operator==(const ControlResult&) const = default;

  [[nodiscard]] base::Json toJson() const;
  [[nodiscard]] static base::JsonResult<ControlResult> fromJson(const base::Json& json);
};

}  // namespace halvern::host_control
