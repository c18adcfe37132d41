#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "admission/PairingOutcome.hpp"
#include "trust-crypto/TrustIdentity.hpp"
#include "viewer-protocol/ControlMessage.hpp"
#include "viewer-protocol/DeviceDescriptor.hpp"
#include "viewer-protocol/SessionEndReason.hpp"

namespace halvern::admission {

// One thing the Mac's pairing machine asks its caller to do; a list of them
// is carried out in order.
struct PairingHostAction {
  struct send {  // send the message to the viewer
    viewer_protocol::ControlMessage message;
    bool operator==(const send&) const = default;
  };
  struct openPanel {  // open the pairing panel: with the code to compare (guest), or for the owner to type it
    std::optional<std::string> code;
    bool operator==(const openPanel&) const = default;
  };
  struct approve {  // add this device to the Mac's trusted devices
    trust_crypto::TrustIdentity identity;
    viewer_protocol::DeviceDescriptor device;
    bool operator==(const approve&) const = default;
  };
  struct end {  // end the viewer's session with this reason
    viewer_protocol::SessionEndReason reason;
    bool operator==(const end&) const = default;
  };
  struct finished {  // the pairing is over
    PairingOutcome outcome;
    bool operator==(const finished&) const = default;
  };

  using Case = std::variant<send, openPanel, approve, end, finished>;
  Case content;

  template <typename C>
    requires(!std::is_same_v<std::remove_cvref_t<C>, PairingHostAction> && std::is_constructible_v<Case, C &&>)
  PairingHostAction(C&& c) : content(std::forward<C>(c)) {}  // NOLINT: a case converts to its action

  template <typename C>
  [[nodiscard]] const C* get() const {
    return std::get_if<C>(&content);
  }

  bool operator==(const PairingHostAction&) const = default;
};

}  // namespace halvern::admission
