/*
 * Turns raw hardware readings into bounded JSON and grades how much the power state changed
 * between two readings. object() serialises a sanitized() copy, so the report's own fields stay as
 * they were and callers need not clean them first. Text is decoded to code points, filtered,
 * trimmed and cut there, then encoded again, so a length limit cannot split a UTF-8 sequence. The
 * change functions compare the readings as given, without sanitizing them.
 */
#include "agent/services/HardwareReport.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace halvern::agent::services {
namespace {

// Code points of valid UTF-8 text; invalid bytes become U+FFFD.
std::vector<UChar32> scalars(std::string_view text) {
  std::vector<UChar32> out;
  int32_t i = 0;
  const auto length = static_cast<int32_t>(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    // U8_NEXT moves `i` forward and gives a negative value for an ill-formed sequence. The
    // replacement character marks the spot, and isDropped later removes it.
    out.push_back(c < 0 ? 0xFFFD : c);
  }
  return out;
}

std::string utf8(const std::vector<UChar32>& cps) {
  std::string out;
  for (UChar32 c : cps) {
    char buffer[4];
    int32_t n = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(buffer), n, 4, c, error);
    if (!error) out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

bool isSpaceOrBreak(UChar32 c) {
  // Tabs and line breaks are control characters to ICU, not space separators, so they are listed
  // by value.
  return u_charType(c) == U_SPACE_SEPARATOR || c == '\t' || (c >= 0x0A && c <= 0x0D) || c == 0x85;
}

// Trims the back first, so a list made up only of dropped characters is already empty when the
// front is scanned.
void trim(std::vector<UChar32>& cps, bool (*drop)(UChar32)) {
  while (!cps.empty() && drop(cps.back())) cps.pop_back();
  size_t start = 0;
  while (start < cps.size() && drop(cps[start])) ++start;
  cps.erase(cps.begin(), cps.begin() + static_cast<std::ptrdiff_t>(start));
}

// Applies anywhere in the text, not just at its ends: "a", tab, "b" becomes "ab". Joiners are
// format characters, so a joined emoji falls apart into its members.
bool isDropped(UChar32 c) {
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_UNASSIGNED:
      return true;
    default:
      return c == 0xFFFD;
  }
}

// Whether `c` extends the character before it (a combining mark, a joiner).
bool extendsCluster(UChar32 c) {
  const auto breakKind = u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK);
  return breakKind == U_GCB_EXTEND || breakKind == U_GCB_SPACING_MARK || breakKind == U_GCB_ZWJ;
}

std::string identifierOf(std::string_view text) {
  static constexpr std::string_view kAllowed =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789,._-";
  const auto cps = scalars(text);
  std::string out;
  // The limit counts kept characters, so skipped ones use up none of the 32.
  for (size_t i = 0; i < cps.size() && out.size() < 32; ++i) {
    const UChar32 c = cps[i];
    // The range test must come first: it makes the narrowing to char lossless.
    if (c >= 0x80 || kAllowed.find(static_cast<char>(c)) == std::string_view::npos) continue;
    // A character with a mark on it is a different character.
    if (i + 1 < cps.size() && extendsCluster(cps[i + 1])) continue;
    // An "e" followed by U+0301 does not get here, and the mark itself fails the ASCII test on the
    // next turn, so the pair leaves nothing behind.
    out.push_back(static_cast<char>(c));
  }
  return out.empty() ? "Mac" : out;
}

}  // namespace

std::string cleanedText(std::string_view text) {
  auto cps = scalars(text);
  // Filtering comes before trimming because a dropped character at an end can hide a space behind
  // it.
  std::erase_if(cps, isDropped);
  trim(cps, isSpaceOrBreak);
  if (cps.size() > 64) cps.resize(64);
  // The cut at 64 code points can land just after a space, which would then end the text.
  trim(cps, isSpaceOrBreak);
  return utf8(cps);
}

std::string_view sourceText(HardwareReport::Power::Source source) {
  switch (source) {
    case HardwareReport::Power::Source::ac: return "ac";
    case HardwareReport::Power::Source::battery: return "battery";
    case HardwareReport::Power::Source::ups: return "ups";
  }
  return {};
}

std::optional<HardwareReport::Power::Source> sourceFrom(std::string_view text) {
  using S = HardwareReport::Power::Source;
  // Searches through sourceText, so both directions share one spelling. The match is exact: "AC"
  // gives none.
  for (auto s : {S::ac, S::battery, S::ups}) {
    if (sourceText(s) == text) return s;
  }
  return std::nullopt;
}

HardwareReport HardwareReport::sanitized() const {
  HardwareReport r = *this;
  r.computerName = cleanedText(computerName);
  r.modelName = cleanedText(modelName);
  if (r.modelName.empty()) r.modelName = "Mac";
  r.modelIdentifier = identifierOf(modelIdentifier);
  r.chip = cleanedText(chip);
  if (r.chip.empty()) r.chip = "Apple";
  r.performanceCores = std::clamp<int64_t>(performanceCores, 0, 256);
  r.efficiencyCores = std::clamp<int64_t>(efficiencyCores, 0, 256);
  // An implausible GPU count becomes unknown, whereas the CPU core counts are pulled to the
  // nearest bound.
  if (gpuCores && (*gpuCores < 1 || *gpuCores > 1024)) r.gpuCores.reset();
  r.memoryBytes = std::clamp<int64_t>(memoryBytes, 0, int64_t{1} << 44);
  r.storageBytes = std::clamp<int64_t>(storageBytes, 0, int64_t{1} << 50);
  // Must follow the line above: the limit is the clamped total, so free space cannot exceed it. A
  // negative raw total would put the upper bound below 0, which std::clamp does not allow.
  r.storageFreeBytes = std::clamp<int64_t>(storageFreeBytes, 0, r.storageBytes);
  r.displays.clear();
  for (auto d : displays) {
    // A bad size drops the display, while a bad refresh rate only becomes 0. The limit of 16
    // counts accepted displays, so dropped ones take no place.
    if (d.width < 1 || d.width > 32768 || d.height < 1 || d.height > 32768) continue;
    if (d.refreshHz < 0 || d.refreshHz > 1000) d.refreshHz = 0;
    if (r.displays.size() < 16) r.displays.push_back(d);
  }
  if (r.battery) r.battery->percent = std::clamp<int64_t>(r.battery->percent, 0, 100);
  if (r.power && r.power->upsPercent) r.power->upsPercent = std::clamp<int64_t>(*r.power->upsPercent, 0, 100);
  // The upper bound is 3650 days of 86,400 seconds.
  r.uptimeSeconds = std::clamp<int64_t>(uptimeSeconds, 0, 315'360'000);
  return r;
}

base::Json HardwareReport::object() const {
  const auto r = sanitized();
  base::Json displaysJson = base::Json::array();
  for (const auto& d : r.displays) {
    displaysJson.push_back({{"width", d.width}, {"height", d.height}, {"refreshHz", d.refreshHz}, {"builtIn", d.builtIn}});
  }
  base::Json o = base::Json::object();
  o["computerName"] = r.computerName;
  o["modelName"] = r.modelName;
  o["modelIdentifier"] = r.modelIdentifier;
  o["chip"] = r.chip;
  o["performanceCores"] = r.performanceCores;
  o["efficiencyCores"] = r.efficiencyCores;
  // Absent values are written as null instead of being left out, so the report has the same keys
  // each time.
  o["gpuCores"] = r.gpuCores ? base::Json(*r.gpuCores) : base::Json(nullptr);
  o["memoryBytes"] = r.memoryBytes;
  o["storageBytes"] = r.storageBytes;
  o["storageFreeBytes"] = r.storageFreeBytes;
  o["displays"] = std::move(displaysJson);
  o["battery"] = r.battery ? base::Json{{"percent", r.battery->percent},
                                        {"charging", r.battery->charging},
                                        {"onAdapter", r.battery->onAdapter}}
                           : base::Json(nullptr);
  if (r.power) {
    o["power"] = {{"source", std::string(sourceText(r.power->source))},
                  {"upsPercent", r.power->upsPercent ? base::Json(*r.power->upsPercent) : base::Json(nullptr)}};
  } else {
    o["power"] = nullptr;
  }
  o["uptimeSeconds"] = r.uptimeSeconds;
  return o;
}

// A state change outranks a level change: going from 80 to 81 percent while charging starts is
// reported as state.
HardwareReport::PowerChange HardwareReport::batteryChange(const std::optional<Battery>& from,
                                                          const std::optional<Battery>& to) {
  if (!from && !to) return PowerChange::none;
  if (!from || !to) return PowerChange::state;
  if (from->charging != to->charging || from->onAdapter != to->onAdapter) return PowerChange::state;
  if (from->percent != to->percent) return PowerChange::level;
  return PowerChange::none;
}

HardwareReport::PowerChange HardwareReport::powerChange(const PowerReading& from, const PowerReading& to) {
  const auto battery = batteryChange(from.battery, to.battery);
  PowerChange power = PowerChange::none;
  if (!from.power && !to.power) {
    power = PowerChange::none;
  } else if (!from.power || !to.power || from.power->source != to.power->source) {
    power = PowerChange::state;
  } else if (from.power->upsPercent.has_value() != to.power->upsPercent.has_value()) {
    // Gaining or losing the UPS level counts as state. This test must precede the next one, which
    // would also see the two optionals as unequal and call it a level change.
    power = PowerChange::state;
  } else if (from.power->upsPercent != to.power->upsPercent) {
    power = PowerChange::level;
  }
  // The stronger of the two results wins, so a battery level change cannot hide a switch of power
  // source.
  if (battery == PowerChange::state || power == PowerChange::state) return PowerChange::state;
  if (battery == PowerChange::level || power == PowerChange::level) return PowerChange::level;
  return PowerChange::none;
}

std::string HardwareReport::modelNameFor(const std::optional<std::string>& productName, std::string_view identifier) {
  if (productName) {
    auto cps = scalars(*productName);
    // Only the ends are trimmed here; control characters inside the name stay. The lambda captures
    // nothing because trim takes a plain function pointer.
    trim(cps, [](UChar32 c) {
      const auto type = u_charType(c);
      return isSpaceOrBreak(c) || type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
    });
    if (!cps.empty()) return utf8(cps);
  }
  // The first match wins, so longer prefixes must stay ahead of shorter ones: "MacBookPro18,3"
  // also starts with "MacBook", and "iMacPro1,1" with "iMac".
  static constexpr std::pair<std::string_view, std::string_view> kRules[] = {
      {"MacBookPro", "MacBook Pro"}, {"MacBookAir", "MacBook Air"}, {"MacBook", "MacBook"}, {"Macmini", "Mac mini"},
      {"MacPro", "Mac Pro"},         {"iMacPro", "iMac Pro"},       {"iMac", "iMac"},
  };
  for (const auto& [prefix, name] : kRules) {
    if (identifier.starts_with(prefix)) return std::string(name);
  }
  return "Mac";
}

}  // namespace halvern::agent::services
