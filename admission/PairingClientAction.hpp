#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "admission/PairingOutcome.hpp"
#include "viewer-protocol/ControlMessage.hpp"
#include "viewer-protocol/PairStatus.hpp"
#include "viewer-protocol/PairingMethod.hpp"

namespace halvern::admission {

// One thing the viewer's pairing machine asks the viewer application to do;
// a list of them is carried out in order.
struct PairingClientAction {
  struct send {  // send the message to the Mac
    viewer_protocol::ControlMessage message;
    bool operator==(const send&) const = default;
  };
  struct chooseMethod {  // let the user pick one; report it with choose()
    std::vector<viewer_protocol::PairingMethod> methods;
    std::optional<int64_t> retryAfter;  // whole seconds the Mac's code entry stays locked
    bool operator==(const chooseMethod&) const = default;
  };
  struct showCode {  // show the code with the Mac's status (tries and time left)
    std::string code;
    viewer_protocol::PairStatus status;
    bool operator==(const showCode&) const = default;
  };
  struct close {  // the pairing ends with this outcome
    PairingOutcome outcome;
    bool operator==(const close&) const = default;
  };
  struct approved {  // the Mac approved this device
    bool operator==(const approved&) const = default;
  };
  struct admitted {  // the session was admitted
    bool operator==(const admitted&) const = default;
  };

  using Case = std::variant<send, chooseMethod, showCode, close, approved, admitted>;
  Case content;

  template <typename C>
    requires(!std::is_same_v<std::remove_cvref_t<C>, PairingClientAction> && std::is_constructible_v<Case, C &&>)
  PairingClientAction(C&& c) : content(std::forward<C>(c)) {}  // NOLINT: a case converts to its action

  template <typename C>
  [[nodiscard]] const C* get() const {
    return std::get_if<C>(&content);
  }

  bool operator==(const PairingClientAction&) const = default;
};

}  // namespace halvern::admission
