/*
 * Turns SDP text into a SessionDescription and back. The parser walks the text line by line, and
 * the first "m=" line moves it from session level to media level: from then on attributes go to
 * the latest media section. Both levels share applyShared for reading and writeShared for writing,
 * so a new shared attribute needs a branch in both. The effective getters then resolve a value
 * across the two levels, media sections first. Parsing stops at the first error and returns no
 * partial result.
 */
#include "browser-webrtc/src/stack/SessionDescription.hpp"

#include <fmt/format.h>

#include "browser-webrtc/src/stack/detail/Text.hpp"

namespace halvern::browser_webrtc::stack {
namespace {

// Checked before parsing starts, which bounds the memory one text can take; exactly 262144 bytes
// still pass.
constexpr size_t kMaxSdpBytes = 256 * 1024;

std::unexpected<StackError> parseError(std::string message) {
  return std::unexpected(StackError{StackError::Kind::parse, std::move(message)});
}

// Applies one "a=" line that may appear at both levels; false when the name
// is not one of them.
bool applyShared(MediaAttributes& a, std::string_view name, std::string_view value) {
  if (name == "ice-ufrag") {
    a.iceUfrag = std::string(value);
  } else if (name == "ice-pwd") {
    a.icePwd = std::string(value);
  } else if (name == "ice-options") {
    // Repeated lines add to the list, while the plain string attributes here keep the last value
    // seen.
    for (const auto w : detail::words(value)) a.iceOptions.emplace_back(w);
  } else if (name == "fingerprint") {
    // Only the first counts; a malformed one is remembered so that an
    // offer with nothing but a broken fingerprint is refused.
    if (!a.fingerprint) {
      a.fingerprint = Fingerprint::parse(value);
      if (!a.fingerprint) a.fingerprintMalformed = true;
    }
  } else if (name == "setup") {
    a.setup = std::string(value);
  } else {
    // Tells the media-level caller to go on to the names that are valid only there.
    return false;
  }
  return true;
}

// Writes just the values that are present, so an absent one leaves no line and parses back as
// absent.
void writeShared(std::string& out, const MediaAttributes& a) {
  if (a.iceUfrag) out += fmt::format("a=ice-ufrag:{}\r\n", *a.iceUfrag);
  if (a.icePwd) out += fmt::format("a=ice-pwd:{}\r\n", *a.icePwd);
  if (!a.iceOptions.empty()) out += fmt::format("a=ice-options:{}\r\n", fmt::join(a.iceOptions, " "));
  if (a.fingerprint) out += fmt::format("a=fingerprint:{}\r\n", a.fingerprint->toString());
  if (a.setup) out += fmt::format("a=setup:{}\r\n", *a.setup);
}

}  // namespace

std::expected<SessionDescription, StackError> SessionDescription::parse(std::string_view text) {
  if (text.size() > kMaxSdpBytes) return parseError("SDP text too long");
  SessionDescription sd;
  bool sawVersion = false;
  size_t lineNumber = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    // Without a final newline, end is npos: substr then takes the whole rest, and the next
    // statement empties text so that the loop ends.
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Blank lines count too, so the numbers in error messages match the text as received.
    ++lineNumber;
    if (line.empty()) continue;
    // The size check comes first so that line[1] exists. A bare "s=" passes and has an empty
    // value.
    if (line.size() < 2 || line[1] != '=') return parseError(fmt::format("SDP line {} is not \"x=…\"", lineNumber));
    const char kind = line[0];
    const std::string_view value = line.substr(2);
    // Only blank lines may come before "v=0". A second "v=" line reaches the switch and is refused
    // there as an unknown type.
    if (!sawVersion) {
      if (kind != 'v' || value != "0") return parseError("SDP must begin with \"v=0\"");
      sawVersion = true;
      continue;
    }
    switch (kind) {
      case 'o': {
        const auto w = detail::words(value);
        if (w.size() >= 3) {
          // In "- 42 2 IN IP4 …" the id is 42 and the version 2. A number that does not parse
          // becomes 0 instead of failing the whole text.
          sd.sessionId = detail::parseUnsigned(w[1]).value_or(0);
          sd.sessionVersion = detail::parseUnsigned(w[2]).value_or(0);
        }
        break;
      }
      case 'm': {
        const auto w = detail::words(value);
        if (w.size() < 3) return parseError(fmt::format("SDP line {}: malformed \"m=\" line", lineNumber));
        MediaDescription m;
        m.media = std::string(w[0]);
        // "port/count" is allowed by RFC 4566; we only need the port.
        const auto portText = w[1].substr(0, w[1].find('/'));
        // "9/2" has become "9" here; "/2" leaves an empty text, which parseUnsigned refuses.
        const auto port = detail::parseUnsigned(portText);
        if (!port || *port > 65535) return parseError(fmt::format("SDP line {}: bad media port", lineNumber));
        m.port = static_cast<uint16_t>(*port);
        m.proto = std::string(w[2]);
        for (size_t i = 3; i < w.size(); ++i) m.formats.emplace_back(w[i]);
        sd.media.push_back(std::move(m));
        break;
      }
      case 'a': {
        // Only the first colon splits, so colons inside a fingerprint stay in the value. A flag
        // such as "end-of-candidates" has no colon and gets an empty value.
        const auto colon = value.find(':');
        const std::string_view name = value.substr(0, colon);
        const std::string_view attrValue = colon == std::string_view::npos ? std::string_view{} : value.substr(colon + 1);
        if (sd.media.empty()) {
          // Stored before it is interpreted, so unknown names and groups other than BUNDLE can
          // still be found through sessionAttribute.
          sd.sessionAttributes.emplace_back(std::string(name), std::string(attrValue));
          if (name == "group") {
            const auto w = detail::words(attrValue);
            if (!w.empty() && w[0] == "BUNDLE") {
              std::vector<std::string> mids;
              for (size_t i = 1; i < w.size(); ++i) mids.emplace_back(w[i]);
              sd.bundleGroups.push_back(std::move(mids));
            }
          } else {
            applyShared(sd.session, name, attrValue);
          }
          break;
        }
        // Looked up anew for each line, since push_back for a later "m=" line may move the
        // sections.
        MediaDescription& m = sd.media.back();
        if (applyShared(m.attributes, name, attrValue)) break;
        if (name == "mid") {
          m.mid = std::string(attrValue);
        } else if (name == "sctp-port") {
          // parseUnsigned takes digits only, so blanks around the number have to go first.
          const auto p = detail::parseUnsigned(detail::trim(attrValue));
          if (!p || *p > 65535) return parseError(fmt::format("SDP line {}: bad sctp-port", lineNumber));
          m.sctpPort = static_cast<uint16_t>(*p);
        } else if (name == "max-message-size") {
          const auto s = detail::parseUnsigned(detail::trim(attrValue));
          if (!s) return parseError(fmt::format("SDP line {}: bad max-message-size", lineNumber));
          m.maxMessageSize = *s;
        } else if (name == "candidate") {
          // Gets the whole value, with the "candidate:" name still in front. toString relies on
          // the same form and writes only "a=" before the candidate's text.
          auto c = Candidate::parse(value);
          if (!c) return parseError(fmt::format("SDP line {}: {}", lineNumber, c.error().message));
          m.candidates.push_back(std::move(*c));
        } else if (name == "end-of-candidates") {
          m.endOfCandidates = true;
        }
        break;
      }
      // Lines that carry nothing a data-channel peer needs.
      case 's': case 'i': case 'u': case 'e': case 'p': case 'c': case 'b': case 't': case 'r': case 'z':
      case 'k':
        break;
      default:
        return parseError(fmt::format("SDP line {}: unknown line type '{}'", lineNumber, kind));
    }
  }
  // Reached when the text is empty or holds nothing but blank lines.
  if (!sawVersion) return parseError("empty SDP text");
  return sd;
}

// Session-level lines must come before the first "m=" line, or they would be read back as part of
// that section. Nothing is written from sessionAttributes, so names held only there do not survive
// a parse and toString round trip.
std::string SessionDescription::toString() const {
  std::string out = "v=0\r\n";
  out += fmt::format("o=- {} {} IN IP4 127.0.0.1\r\n", sessionId, sessionVersion);
  out += "s=-\r\nt=0 0\r\n";
  for (const auto& group : bundleGroups) out += fmt::format("a=group:BUNDLE {}\r\n", fmt::join(group, " "));
  writeShared(out, session);
  for (const auto& m : media) {
    // An "m=" line needs at least one format, but parse accepts a line of three words, so "0"
    // fills the gap.
    const std::string formats = m.formats.empty() ? std::string("0") : fmt::format("{}", fmt::join(m.formats, " "));
    out += fmt::format("m={} {} {} {}\r\n", m.media, m.port, m.proto, formats);
    out += "c=IN IP4 0.0.0.0\r\n";
    if (m.mid) out += fmt::format("a=mid:{}\r\n", *m.mid);
    writeShared(out, m.attributes);
    if (m.sctpPort) out += fmt::format("a=sctp-port:{}\r\n", *m.sctpPort);
    if (m.maxMessageSize) out += fmt::format("a=max-message-size:{}\r\n", *m.maxMessageSize);
    for (const auto& c : m.candidates) out += fmt::format("a={}\r\n", c.toString());
    if (m.endOfCandidates) out += "a=end-of-candidates\r\n";
  }
  return out;
}

std::optional<std::string> SessionDescription::effectiveSetup() const {
  for (const auto& m : media) {
    if (m.attributes.setup) return m.attributes.setup;
  }
  return session.setup;
}

std::optional<std::string> SessionDescription::effectiveIceUfrag() const {
  for (const auto& m : media) {
    if (m.attributes.iceUfrag) return m.attributes.iceUfrag;
  }
  return session.iceUfrag;
}

std::optional<std::string> SessionDescription::effectiveIcePwd() const {
  // The password of the first section that carries credentials.
  for (const auto& m : media) {
    // Stops at the first section with either credential. One that has a ufrag but no password
    // gives nullopt, rather than a password that belongs to another ufrag.
    if (m.attributes.iceUfrag || m.attributes.icePwd) return m.attributes.icePwd;
  }
  return session.icePwd;
}

// Duplicates are kept, so a fingerprint given at both levels appears twice.
std::vector<Fingerprint> SessionDescription::fingerprints() const {
  std::vector<Fingerprint> out;
  for (const auto& m : media) {
    if (m.attributes.fingerprint) out.push_back(*m.attributes.fingerprint);
  }
  if (session.fingerprint) out.push_back(*session.fingerprint);
  return out;
}

// Names match exactly, and the first of several equal names wins. A flag without a colon gives an
// empty string, which differs from nullopt for an absent name.
std::optional<std::string> SessionDescription::sessionAttribute(std::string_view name) const {
  for (const auto& [n, v] : sessionAttributes) {
    if (n == name) return v;
  }
  return std::nullopt;
}

}  // namespace halvern::browser_webrtc::stack
