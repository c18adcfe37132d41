// Wording::origin and the cleaning of viewer-given names.
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>

#include "HostControl/DeviceWording.hpp"
#include "HostControl/HostLocalization.hpp"
#include "HostControl/LocaleFormat.hpp"
#include "HostControl/Wording.hpp"

namespace halvern::host_control {

namespace {
bool hidden(UChar32 c) {
  // Bidirectional marks, embeddings, overrides and isolates reorder the text
  // around them; control and separator characters break the line.
  if (c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) {
    return true;
  }
  // Format characters outside the ranges above stay, among them the zero-width joiner that holds
  // emoji sequences together. Unassigned means unknown to the ICU data in use.
  const int8_t type = u_charType(c);
  return type == U_CONTROL_CHAR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR ||
         type == U_UNASSIGNED || type == U_SURROGATE;
}

std::string_view trimSpacesAndTabs(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}
}  // namespace

// Removes hidden characters first, then trims, then cuts, so that neither hidden characters nor
// outer spaces use up the maxShownName graphemes. A name made only of such characters comes out
// empty, which origin() treats like a missing one.
std::string Wording::cleanName(std::string_view name) {
  const icu::UnicodeString in = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), int32_t(name.size())));
  icu::UnicodeString kept;
  for (int32_t i = 0; i < in.length();) {
    const UChar32 c = in.char32At(i);
    if (!hidden(c)) kept.append(c);
    // Moves by a whole code point, which is one or two UTF-16 units; a step of one unit would read
    // the second half of a pair as a lone surrogate.
    i = in.moveIndex32(i, 1);
  }
  std::string out;
  kept.toUTF8String(out);
  // A view into `out`, which must stay unchanged until the sizes are compared below. Comparing
  // with `trimmed` rather than `out` keeps removed spaces from adding an ellipsis.
  const std::string_view trimmed = trimSpacesAndTabs(out);
  std::string shown = LocaleFormat::firstGraphemes(trimmed, maxShownName);
  // A cut name says so, so that a long address cannot pass for its first part.
  if (shown.size() < trimmed.size()) shown += "\u2026";
  return shown;
}

// Tries the most exact source first: device info, then a legacy browser name, then the cleaned
// name with the way it connects, and last the way alone. "Studio iPad" in the app gives "Studio
// iPad · from the Halvern app".
std::string Wording::origin(const ViewerInfo& viewer) {
  using L = HostLocalization;
  if (viewer.deviceInfo) return DeviceWording::label(*viewer.deviceInfo);
  const std::string name = cleanName(viewer.deviceName.value_or(""));
  const std::string dot = " \u00B7 ";
  if (viewer.kind == ViewerKind::browser) {
    if (const auto device = DeviceInfo::fromLegacyBrowserName(name)) return DeviceWording::label(*device);
    if (name.empty()) {
      return L::localized("viewer.from.browser.leading", "From a web browser",
                          "Where a viewer comes from: a web browser, at the start of the line");
    }
    static constexpr std::array<std::string_view, 7> kBrowserWords{"chrome", "safari", "firefox", "edge",
                                                                   "brave",  "opera",  "arc"};
    // A name that already mentions a browser, such as "Firefox on Linux", is shown as it is,
    // without a second mention.
    for (std::string_view word : kBrowserWords) {
      if (LocaleFormat::containsIgnoringCase(name, word, L::locale())) return name;
    }
    return name + dot +
           L::localized("viewer.from.browser.inline", "from a web browser",
                        "Where a viewer comes from, after the device's name: a web browser (lower case)");
  }
  if (name.empty()) {
    return L::localized("viewer.from.app.leading", "From the Halvern app",
                        "Where a viewer comes from: the Halvern app, at the start of the line");
  }
  return name + dot +
         L::localized("viewer.from.app.inline", "from the Halvern app",
                      "Where a viewer comes from, after the device's name: the Halvern app (lower case)");
}

}  // namespace halvern::host_control
