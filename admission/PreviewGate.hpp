#pragma once

#include <cstdint>
#include <optional>

#include "viewer-protocol/ControlMessage.hpp"
#include "viewer-protocol/Hello.hpp"
#include "viewer-protocol/PreviewRequest.hpp"
#include "viewer-protocol/TicketScope.hpp"

namespace halvern::admission {

// Which messages a connection may send given its ticket's scope, whether a
// Hello opens a preview, and whether a browser offer's preview flag agrees
// with its ticket. Pure functions.
struct PreviewGate {
  PreviewGate() = delete;

  // The verdict on one message from a connection.
  class Action {
   public:
    enum class Kind : uint8_t {
      serve,   // answer the request with a still
      handle,  // ordinary session handling
      ignore,  // drop without answer
      close,   // the preview viewer is leaving
      refuse,  // not allowed on a preview connection
    };

    [[nodiscard]] static Action serve(viewer_protocol::PreviewRequest request) {
      return Action(Kind::serve, std::move(request));
    }
    [[nodiscard]] static Action handle() { return Action(Kind::handle, std::nullopt); }
    [[nodiscard]] static Action ignore() { return Action(Kind::ignore, std::nullopt); }
    [[nodiscard]] static Action close() { return Action(Kind::close, std::nullopt); }
    [[nodiscard]] static Action refuse() { return Action(Kind::refuse, std::nullopt); }

    [[nodiscard]] Kind kind() const { return kind_; }
    // Present exactly for serve.
    [[nodiscard]] const std::optional<viewer_protocol::PreviewRequest>& request() const { return request_; }

    bool operator==(const Action&) const = default;

   private:
    Action(Kind kind, std::optional<viewer_protocol::PreviewRequest> request)
        : kind_(kind), request_(std::move(request)) {}
    Kind kind_;
    std::optional<viewer_protocol::PreviewRequest> request_;
  };

  [[nodiscard]] static Action action(const viewer_protocol::ControlMessage& message, viewer_protocol::TicketScope scope);
  // A ticket, no resume token, and the preview feature named.
  [[nodiscard]] static bool opensPreview(const viewer_protocol::Hello& hello);
  [[nodiscard]] static bool offerMatches(bool preview, viewer_protocol::TicketScope scope);
};

}  // namespace halvern::admission
