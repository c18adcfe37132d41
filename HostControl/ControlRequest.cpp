/*
 * Builds the requests for the agent and turns requests and their results into JSON and back.
 * payloadOf() maps each case to the shape of its payload, and description(), toJson() and
 * fromJson() all switch on that shape, so writer and reader agree on which members count. The
 * detail helpers tie a payload to the name of its case, and the order of those names has to match
 * the enum. Nothing is shared between calls, and a malformed message comes back as a JsonError
 * value.
 */
#include "HostControl/ControlRequest.hpp"

#include <fmt/format.h>

#include "HostControl/ControlResult.hpp"
#include "HostControl/detail/CaseJson.hpp"
#include "HostControl/detail/JsonWrite.hpp"

namespace halvern::host_control {

using K = ControlRequest::Kind;

ControlRequest ControlRequest::signIn(std::string email, std::string password) {
  ControlRequest r;
  r.kind = K::signIn;
  r.email = std::move(email);
  r.password = std::move(password);
  return r;
}
// `kind` is not checked: plain(K::setKeepAwake) is a valid object whose flag goes out with its
// default, false.
ControlRequest ControlRequest::plain(Kind kind) {
  ControlRequest r;
  r.kind = kind;
  return r;
}
// `value` reaches the JSON only for a kind that payloadOf() maps to Payload::flag; with another
// kind toJson() ignores it.
ControlRequest ControlRequest::flag(Kind kind, bool value) {
  ControlRequest r;
  r.kind = kind;
  r.value = value;
  return r;
}
ControlRequest ControlRequest::selectDisplay(uint32_t display) {
  ControlRequest r;
  r.kind = K::selectDisplay;
  r.display = display;
  return r;
}
ControlRequest ControlRequest::answerAccess(std::string id, AccessAnswer answer) {
  ControlRequest r;
  r.kind = K::answerAccess;
  r.id = std::move(id);
  r.answer = answer;
  return r;
}
ControlRequest ControlRequest::unblock(std::string account) {
  ControlRequest r;
  r.kind = K::unblock;
  r.account = std::move(account);
  return r;
}
ControlRequest ControlRequest::indicatorShown(std::vector<uint32_t> displays) {
  ControlRequest r;
  r.kind = K::indicatorShown;
  r.displays = std::move(displays);
  return r;
}
ControlRequest ControlRequest::reportBackground(AgentBackground background) {
  ControlRequest r;
  r.kind = K::reportBackground;
  r.background = background;
  return r;
}

// A case missing from this switch falls to `default` and counts as having no payload. A new case
// with a payload must be listed here, or toJson() leaves its members out and fromJson() leaves
// them at their defaults.
ControlRequest::Payload ControlRequest::payloadOf(Kind kind) {
  switch (kind) {
    case K::signIn: return Payload::credentials;
    case K::setBrowserAccess:
    case K::setKeepAwake:
    case K::setKeepAwakeOnBattery:
    case K::setStartAtLogin:
    case K::setAccessRequests:
    case K::setGuestSound:
    case K::setGuestClipboard:
    case K::setAskBeforeConnecting:
    case K::setRemoteRestart: return Payload::flag;
    case K::selectDisplay: return Payload::display;
    case K::answerAccess: return Payload::answer;
    case K::unblock: return Payload::account;
    case K::indicatorShown: return Payload::displays;
    case K::reportBackground: return Payload::background;
    default: return Payload::none;
  }
}

int ControlRequest::minimumVersion() const {
  // Cases are declared in the order the protocol grew.
  const auto k = static_cast<int>(kind);
  // The bounds are positions in Kind: setStartAtLogin is 10, unblock 14 and reportGuest 19.
  // answerAccess, at 12, lies beyond the first bound and within the second, which gives 2.
  // Inserting or reordering cases would silently change these results.
  if (k <= static_cast<int>(K::setStartAtLogin)) return 1;
  if (k <= static_cast<int>(K::unblock)) return 2;
  if (k <= static_cast<int>(K::reportGuest)) return 3;
  if (kind == K::setAskBeforeConnecting) return 6;
  if (kind == K::setRemoteRestart) return 7;
  // reportBackground ends here, as does a case appended after it until it gets a test of its own.
  return 8;
}

namespace {
// The first `count` user-perceived characters, approximated by code points
// with their following combining marks (U+0300..U+036F) kept together.
std::string leadingCharacters(std::string_view text, size_t count) {
  size_t i = 0, taken = 0;
  auto codePointAt = [&](size_t at, size_t& length) -> uint32_t {
    const auto b = static_cast<unsigned char>(text[at]);
    // The high bits of a UTF-8 lead byte give the length of the sequence. A stray continuation
    // byte matches none of the patterns and is taken as one byte, so the loop still moves forward.
    length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    // A sequence cut off by the end of the text is read as single bytes, which keeps the reads
    // below inside `text`.
    if (at + length > text.size()) length = 1;
    // The mask strips the length bits. For C3 A9 the length is 2 and the mask 0x1F: C3 leaves 3,
    // and (3 << 6) | 0x29 is 0xE9.
    uint32_t cp = length == 1 ? b : b & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
    return cp;
  };
  while (i < text.size()) {
    size_t length = 0;
    const uint32_t cp = codePointAt(i, length);
    // Variation selectors and the zero-width joiner are also kept with the character before them
    // and do not count.
    const bool combining = (cp >= 0x300 && cp <= 0x36F) || (cp >= 0xFE00 && cp <= 0xFE0F) || cp == 0x200D;
    if (!combining) {
      // The limit is tested only at a character that counts, so marks after the last one are still
      // taken. With a count of 1, "e" followed by U+0301 yields all three bytes.
      if (taken == count) break;
      ++taken;
    }
    i += length;
  }
  return std::string(text.substr(0, i));
}
}  // namespace

std::string ControlRequest::description() const {
  const std::string_view name = rawValue(kind);
  switch (payloadOf(kind)) {
    // Credentials share the branch of the empty payload, which keeps both the e-mail address and
    // the password out of the text.
    case Payload::credentials:
    case Payload::none: return std::string(name);
    case Payload::flag: return fmt::format("{}({})", name, value ? "true" : "false");
    case Payload::display: return fmt::format("selectDisplay({})", display);
    case Payload::answer:
      // The ellipsis is added even when the id has eight characters or fewer.
      return fmt::format("answerAccess(id: {}\u2026, {})", leadingCharacters(id, 8), rawValue(answer));
    case Payload::account: return fmt::format("unblock(account: {}\u2026)", leadingCharacters(account, 8));
    case Payload::displays: return fmt::format("indicatorShown({})", displays.size());
    case Payload::background: return fmt::format("reportBackground({})", rawValue(background));
  }
  return std::string(name);
}

base::Json ControlRequest::toJson() const {
  base::Json p = base::Json::object();
  switch (payloadOf(kind)) {
    case Payload::none: break;
    case Payload::credentials:
      p["email"] = email;
      p["password"] = password;
      break;
    // A payload value without a name goes under "_0", and fromJson() looks for the same key.
    case Payload::flag: p["_0"] = value; break;
    case Payload::display: p["_0"] = display; break;
    case Payload::answer:
      p["id"] = id;
      p["answer"] = host_control::toJson(answer);
      break;
    case Payload::account: p["account"] = account; break;
    case Payload::displays: p["displays"] = detail::jsonOf(displays); break;
    case Payload::background: p["_0"] = host_control::toJson(background); break;
  }
  return detail::caseObject(rawValue(kind), std::move(p));
}

base::JsonResult<ControlRequest> ControlRequest::fromJson(const base::Json& json) {
  auto match = detail::matchCase(json, RawValues<Kind>::names);
  if (!match) return std::unexpected(match.error());
  const auto o = base::JsonObject::of(*match->payload);
  if (!o) return std::unexpected(o.error());
  ControlRequest r;
  // The index is a position in RawValues<Kind>::names, so the cast is right only while that array
  // lists the cases in the order of the enum.
  r.kind = static_cast<Kind>(match->index);
  // Reads one required member, with the type taken from the field itself. On an error the field
  // keeps its default and the error is returned; nullopt means success.
  auto read = [&](auto& field, std::string_view key) -> std::optional<base::JsonError> {
    auto v = o->required<std::decay_t<decltype(field)>>(key);
    if (!v) return v.error();
    field = std::move(*v);
    return std::nullopt;
  };
  std::optional<base::JsonError> error;
  switch (payloadOf(r.kind)) {
    case Payload::none: break;
    case Payload::credentials:
      error = read(r.email, "email");
      // The second member is read only after the first succeeded, so the first error is the one
      // reported.
      if (!error) error = read(r.password, "password");
      break;
    case Payload::flag: error = read(r.value, "_0"); break;
    case Payload::display: error = read(r.display, "_0"); break;
    case Payload::answer:
      error = read(r.id, "id");
      if (!error) error = read(r.answer, "answer");
      break;
    case Payload::account: error = read(r.account, "account"); break;
    case Payload::displays: error = read(r.displays, "displays"); break;
    case Payload::background: error = read(r.background, "_0"); break;
  }
  if (error) return std::unexpected(*error);
  // Members of other cases were never touched and keep their defaults, so a request read back
  // compares equal to the one that was written.
  return r;
}

base::Json ControlResult::toJson() const {
  if (!failure) return detail::caseObject("ok", base::Json::object());
  base::Json p = base::Json::object();
  p["_0"] = host_control::toJson(*failure);
  return detail::caseObject("failed", std::move(p));
}

base::JsonResult<ControlResult> ControlResult::fromJson(const base::Json& json) {
  static constexpr std::array<std::string_view, 2> names{"ok", "failed"};
  auto match = detail::matchCase(json, names);
  if (!match) return std::unexpected(match.error());
  // Index 0 is "ok", the first entry of `names`; its payload is not looked at.
  if (match->index == 0) return ok();
  auto o = base::JsonObject::of(*match->payload);
  if (!o) return std::unexpected(o.error());
  auto f = o->required<ControlFailure>("_0");
  if (!f) return std::unexpected(f.error());
  return failed(*f);
}

}  // namespace halvern::host_control
