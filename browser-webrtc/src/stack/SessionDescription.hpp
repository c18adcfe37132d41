#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser-webrtc/src/stack/Candidate.hpp"
#include "browser-webrtc/src/stack/Fingerprint.hpp"
#include "browser-webrtc/src/stack/StackError.hpp"

namespace halvern::browser_webrtc::stack {

// The attributes of one "m=" section (or of the session level) that a
// data-channel peer needs. Lines we do not know are kept in `otherLines`
// only for the session level's "a=" lines that the host reads by name.
struct MediaAttributes {
  std::optional<std::string> iceUfrag;
  std::optional<std::string> icePwd;
  std::vector<std::string> iceOptions;
  std::optional<Fingerprint> fingerprint;
  // "actpass", "active", "passive" or whatever else the text said.
  std::optional<std::string> setup;
  bool fingerprintMalformed = false;
};

struct MediaDescription {
  std::string media;  // "application", "audio", …
  uint16_t port = 0;
  std::string proto;  // "UDP/DTLS/SCTP"
  std::vector<std::string> formats;
  std::optional<std::string> mid;
  MediaAttributes attributes;
  std::optional<uint16_t> sctpPort;
  // Absent: the peer did not say (RFC 8841 then means 65536). 0 = no limit.
  std::optional<uint64_t> maxMessageSize;
  std::vector<Candidate> candidates;
  bool endOfCandidates = false;

  [[nodiscard]] bool isDataChannel() const {
    return media == "application" && proto.find("SCTP") != std::string::npos;
  }
};

// An SDP offer or answer reduced to what ICE, DTLS and SCTP need.
struct SessionDescription {
  uint64_t sessionId = 0;
  uint64_t sessionVersion = 0;
  MediaAttributes session;
  std::vector<std::vector<std::string>> bundleGroups;  // mids per "a=group:BUNDLE"
  std::vector<MediaDescription> media;
  // Every session-level "a=" line as "name" and "value" (after the colon).
  std::vector<std::pair<std::string, std::string>> sessionAttributes;

  // Accepts CRLF or LF line ends. Fails on a missing "v=0", an unknown line
  // type, a malformed "m=" line, a malformed candidate of a UDP media
  // section, or a text over 256 KiB. Candidates that we cannot use (mDNS
  // names, TCP) parse but are kept for the caller to skip.
  [[nodiscard]] static std::expected<SessionDescription, StackError> parse(std::string_view text);
  // The SDP text with CRLF line ends.
  [[nodiscard]] std::string toString() const;

  // The first media description's value, else the session level's.
  [[nodiscard]] std::optional<std::string> effectiveSetup() const;
  [[nodiscard]] std::optional<std::string> effectiveIceUfrag() const;
  [[nodiscard]] std::optional<std::string> effectiveIcePwd() const;
  // Every fingerprint: each media description's (those that have one), then
  // the session level's.
  [[nodiscard]] std::vector<Fingerprint> fingerprints() const;
  // The session-level attribute value, if present ("halvern-resume").
  [[nodiscard]] std::optional<std::string> sessionAttribute(std::string_view name) const;
};

}  // namespace halvern::browser_webrtc::stack
