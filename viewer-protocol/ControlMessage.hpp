#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/Json.hpp"
#include "viewer-protocol/AudioConfig.hpp"
#include "viewer-protocol/AudioControl.hpp"
#include "viewer-protocol/ClipboardChunk.hpp"
#include "viewer-protocol/CursorShape.hpp"
#include "viewer-protocol/DisplayList.hpp"
#include "viewer-protocol/DisplaySwitched.hpp"
#include "viewer-protocol/Hello.hpp"
#include "viewer-protocol/HelloAck.hpp"
#include "viewer-protocol/KeyframeReason.hpp"
#include "viewer-protocol/MacState.hpp"
#include "viewer-protocol/PairNonce.hpp"
#include "viewer-protocol/PairReveal.hpp"
#include "viewer-protocol/PairStart.hpp"
#include "viewer-protocol/PairStatus.hpp"
#include "viewer-protocol/PairingRequired.hpp"
#include "viewer-protocol/PreviewImage.hpp"
#include "viewer-protocol/PreviewRequest.hpp"
#include "viewer-protocol/SelectDisplay.hpp"
#include "viewer-protocol/SessionEndReason.hpp"
#include "viewer-protocol/StartStream.hpp"
#include "viewer-protocol/StreamConfig.hpp"

namespace halvern::viewer_protocol {

// One message of the control channel between the agent and a viewer. Each
// case is a struct named after the case; `value` holds an unlabelled payload
// (written under "_0"), labelled payloads keep their labels. JSON form: a
// one-member object keyed by the case name whose value is the case object.
struct ControlMessage {
  struct hello {
    Hello value;
    bool operator==(const hello&) const = default;
  };
  struct helloAck {
    HelloAck value;
    bool operator==(const helloAck&) const = default;
  };
  struct approvalPending {
    bool operator==(const approvalPending&) const = default;
  };
  struct approvalResult {
    bool approved = false;
    bool operator==(const approvalResult&) const = default;
  };
  struct startStream {
    StartStream value;
    bool operator==(const startStream&) const = default;
  };
  struct streamConfig {
    StreamConfig value;
    bool operator==(const streamConfig&) const = default;
  };
  struct requestKeyframe {
    KeyframeReason reason = KeyframeReason::frameLost;
    bool operator==(const requestKeyframe&) const = default;
  };
  struct setTextMode {
    bool enabled = false;
    bool operator==(const setTextMode&) const = default;
  };
  struct pause {
    bool operator==(const pause&) const = default;
  };
  struct resume {
    bool operator==(const resume&) const = default;
  };
  struct macState {
    MacState value;
    bool operator==(const macState&) const = default;
  };
  struct clipboardOffer {
    std::vector<std::string> types;
    std::optional<uint64_t> seq;
    std::optional<int64_t> bytes;
    bool operator==(const clipboardOffer&) const = default;
  };
  struct clipboardRequest {
    uint64_t seq = 0;
    bool operator==(const clipboardRequest&) const = default;
  };
  struct clipboardText {
    ClipboardChunk value;
    bool operator==(const clipboardText&) const = default;
  };
  struct restartRequest {
    bool operator==(const restartRequest&) const = default;
  };
  struct sessionEnd {
    SessionEndReason reason = SessionEndReason::error;
    bool operator==(const sessionEnd&) const = default;
  };
  struct cursorShape {
    CursorShape value;
    bool operator==(const cursorShape&) const = default;
  };
  struct requestDisplayList {
    bool operator==(const requestDisplayList&) const = default;
  };
  struct displayList {
    DisplayList value;
    bool operator==(const displayList&) const = default;
  };
  struct selectDisplay {
    SelectDisplay value;
    bool operator==(const selectDisplay&) const = default;
  };
  struct displaySwitched {
    DisplaySwitched value;
    bool operator==(const displaySwitched&) const = default;
  };
  struct audioConfig {
    AudioConfig value;
    bool operator==(const audioConfig&) const = default;
  };
  struct audioControl {
    AudioControl value;
    bool operator==(const audioControl&) const = default;
  };
  struct pairingRequired {
    PairingRequired value;
    bool operator==(const pairingRequired&) const = default;
  };
  struct pairStart {
    PairStart value;
    bool operator==(const pairStart&) const = default;
  };
  struct pairNonce {
    PairNonce value;
    bool operator==(const pairNonce&) const = default;
  };
  struct pairReveal {
    PairReveal value;
    bool operator==(const pairReveal&) const = default;
  };
  struct pairStatus {
    PairStatus value;
    bool operator==(const pairStatus&) const = default;
  };
  struct pairCancel {
    bool operator==(const pairCancel&) const = default;
  };
  struct lockAndEnd {
    bool operator==(const lockAndEnd&) const = default;
  };
  struct previewRequest {
    PreviewRequest value;
    bool operator==(const previewRequest&) const = default;
  };
  struct previewImage {
    PreviewImage value;
    bool operator==(const previewImage&) const = default;
  };

  // The cases in declaration order; the index is the position in caseNames.
  using Case = std::variant<hello, helloAck, approvalPending, approvalResult, startStream, streamConfig,
                            requestKeyframe, setTextMode, pause, resume, macState, clipboardOffer, clipboardRequest,
                            clipboardText, restartRequest, sessionEnd, cursorShape, requestDisplayList, displayList,
                            selectDisplay, displaySwitched, audioConfig, audioControl, pairingRequired, pairStart,
                            pairNonce, pairReveal, pairStatus, pairCancel, lockAndEnd, previewRequest, previewImage>;

  static constexpr std::array<std::string_view, 32> caseNames = {
      "hello",           "helloAck",        "approvalPending",    "approvalResult",  "startStream",
      "streamConfig",    "requestKeyframe", "setTextMode",        "pause",           "resume",
      "macState",        "clipboardOffer",  "clipboardRequest",   "clipboardText",   "restartRequest",
      "sessionEnd",      "cursorShape",     "requestDisplayList", "displayList",     "selectDisplay",
      "displaySwitched", "audioConfig",     "audioControl",       "pairingRequired", "pairStart",
      "pairNonce",       "pairReveal",      "pairStatus",         "pairCancel",      "lockAndEnd",
      "previewRequest",  "previewImage"};
  static_assert(std::variant_size_v<Case> == caseNames.size());

  Case content;

  template <typename C>
    requires(!std::is_same_v<std::remove_cvref_t<C>, ControlMessage> && std::is_constructible_v<Case, C &&>)
  ControlMessage(C&& c) : content(std::forward<C>(c)) {}  // NOLINT: a case converts to its message

  template <typename C>
  [[nodiscard]] bool is() const {
    return std::holds_alternative<C>(content);
  }
  // The case's struct, or null for another case.
  template <typename C>
  [[nodiscard]] const C* get() const {
    return std::get_if<C>(&content);
  }

  [[nodiscard]] std::string_view caseName() const { return caseNames[content.index()]; }
  // The case name, with the reason or state where the case carries one, for
  // failure texts. Never holds payload text such as tickets or tokens.
  [[nodiscard]] std::string describe() const;
  // Whether `name` is one of the 32 case names, exactly.
  [[nodiscard]] static bool isCaseName(std::string_view name);

  bool operator==(const ControlMessage&) const = default;

  [[nodiscard]] base::Json toJson() const;
  // The members whose keys are case names count: exactly one must remain
  // ("Invalid number of keys found, expected one." otherwise), and its value
  // must be an object holding the case's payload. Other members are ignored.
  [[nodiscard]] static base::JsonResult<ControlMessage> fromJson(const base::Json& json);
};

}  // namespace halvern::viewer_protocol
