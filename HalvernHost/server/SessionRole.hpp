#pragma once

#include <optional>
#include <string>

#include "HalvernHost/server/TicketPermission.hpp"

namespace halvern::halvern_host::server {

// Who the viewer of a session is: the Mac's owner, or a guest admitted under
// a grant with a permission. Compared by value.
class SessionRole {
 public:
  struct Guest {
    std::string grant;  // the grant id
    TicketPermission permission = TicketPermission::view;
    bool operator==(const Guest&) const = default;
  };

  [[nodiscard]] static SessionRole owner() { return SessionRole(std::nullopt); }
  [[nodiscard]] static SessionRole guest(std::string grant, TicketPermission permission) {
    return SessionRole(Guest{std::move(grant), permission});
  }

  [[nodiscard]] bool isGuest() const { return guest_.has_value(); }
  // False only for a guest whose permission is view.
  [[nodiscard]] bool allowsInput() const { return !guest_ || guest_->permission == TicketPermission::control; }
  // The grant and permission of a guest; none for the owner.
  [[nodiscard]] const std::optional<Guest>& guestGrant() const { return guest_; }

  bool operator==(const SessionRole&) const = default;

 private:
  explicit SessionRole(std::optional<Guest> guest) : guest_(std::move(guest)) {}
  std::optional<Guest> guest_;
};

}  // namespace halvern::halvern_host::server
