/*
 * Turns JSON messages of the server link into typed access events. AccessEvent::decode chooses by
 * the message's type and hands requests and block list entries to their own decoders, which read
 * fields through small helpers that yield nothing for a missing or mistyped value. A bad required
 * field drops the whole message or entry, while a bad optional field is merely left unset. The
 * functions share no state, so messages can be decoded in any order.
 */
#include "HalvernHost/server/AccessEvent.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "HalvernHost/server/detail/Graphemes.hpp"

namespace halvern::halvern_host::server {

namespace {

using base::Json;

// The length is in bytes. Upper case is refused, so an id has only one accepted spelling.
bool isLowerHex(std::string_view s, size_t length) {
  return s.size() == length &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<std::string> textOf(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The byte length of the line break at `i` (U+000A-U+000D, U+0085, U+2028,
// U+2029), or 0.
size_t lineBreakAt(std::string_view s, size_t i) {
  // Compared as unsigned, since a signed char could never equal 0xC2 or 0xE2.
  const auto c = static_cast<unsigned char>(s[i]);
  if (c >= 0x0A && c <= 0x0D) return 1;
  // The size tests make a sequence cut off at the end count as no break instead of reading past
  // the text.
  if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) return 2;
  if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80) {
    const auto d = static_cast<unsigned char>(s[i + 2]);
    if (d == 0xA8 || d == 0xA9) return 3;
  }
  return 0;
}

bool hasLineBreak(std::string_view s) {
  // Stepping by single bytes is enough: in UTF-8, 0xC2 and 0xE2 occur only as first bytes, so the
  // middle of a character cannot look like a break.
  for (size_t i = 0; i < s.size(); ++i) {
    if (lineBreakAt(s, i)) return true;
  }
  return false;
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// White space and line breaks at both ends.
std::string_view trimSpace(std::string_view s) {
  // Repeats until a pass removes nothing, because taking off a multi-byte break can uncover more
  // blanks. In "a", space, U+2028, space, the first pass removes the last space and the break, the
  // second the space before it.
  while (true) {
    const size_t before = s.size();
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || lineBreakAt(s, 0))) {
      // A blank has break length 0 and counts as one byte; a break goes with all its bytes, so no
      // part of a character is left behind.
      s.remove_prefix(std::max<size_t>(1, lineBreakAt(s, 0)));
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r' ||
                          s.back() == '\v' || s.back() == '\f')) {
      s.remove_suffix(1);
    }
    // Only a result of exactly 2 means that the break fills the last two bytes. A newline followed
    // by another character gives 1 and stays.
    if (s.size() >= 2 && lineBreakAt(s, s.size() - 2) == 2) s.remove_suffix(2);
    if (s.size() >= 3 && lineBreakAt(s, s.size() - 3) == 3) s.remove_suffix(3);
    if (s.size() == before) return s;
  }
}

// A text that is too long is refused, not cut. The limit counts graphemes, so the byte length can
// be larger.
std::optional<std::string> shortText(const Json& object, const char* key, size_t maxCharacters) {
  auto t = textOf(object, key);
  if (!t || t->empty() || detail::graphemeCount(*t) > maxCharacters) return std::nullopt;
  return t;
}

std::optional<int64_t> secondsAsMicros(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  const double seconds = it->get<double>();
  // Keeps the conversion within int64_t: 9.0e12 s is 9.0e18 µs, just under the maximum of about
  // 9.22e18.
  if (!std::isfinite(seconds) || std::fabs(seconds) > 9.0e12) return std::nullopt;
  return static_cast<int64_t>(std::llround(seconds * 1e6));
}

std::optional<bool> boolOf(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// Days since 1970-01-01 in the Gregorian calendar. The year is counted from March, which puts the
// leap day last. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 *
// 146097 + 135080 - 719468 = 0.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Subtracting 399 makes the division round down for negative years; January of year 0 becomes
  // year -1 and needs era -1.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// "YYYY-MM-DDTHH:MM:SS" with "Z" or "+HH:MM"/"-HH:MM"; fractional seconds
// only when `fraction` is set.
std::optional<int64_t> internetDate(std::string_view s, bool fraction) {
  auto digits = [&](size_t at, size_t n) -> std::optional<int> {
    if (at + n > s.size()) return std::nullopt;
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  const auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2), hour = digits(11, 2),
             minute = digits(14, 2), second = digits(17, 2);
  // The digit tests must come first: once `second` has a value the text has at least 19 bytes, so
  // the separators can be indexed.
  if (!year || !month || !day || !hour || !minute || !second || s[4] != '-' || s[7] != '-' ||
      (s[10] != 'T' && s[10] != 't') || s[13] != ':' || s[16] != ':') {
    return std::nullopt;
  }
  // Second 60 is let through for leap seconds and counts as the first second of the next minute.
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  size_t at = 19;
  int64_t micros = 0;
  if (at < s.size() && s[at] == '.') {
    if (!fraction) return std::nullopt;
    ++at;
    int64_t scale = 100000;
    const size_t start = at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
      micros += (s[at] - '0') * scale;
      // After six digits the scale is 0, so further digits are read but dropped without rounding:
      // ".1234567" gives 123456.
      scale /= 10;
      ++at;
    }
    if (at == start) return std::nullopt;
  } else if (fraction) {
    // With `fraction` set a fraction is required, so a caller that takes both forms has to try
    // twice.
    return std::nullopt;
  }
  int64_t offset = 0;
  if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) {
    ++at;
  } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
    const auto oh = digits(at + 1, 2), om = digits(at + 4, 2);
    if (!oh || !om || at + 3 >= s.size() || s[at + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    // The offset is subtracted below to reach UTC: 12:00:00+02:00 has an offset of 7200 and
    // becomes 10:00:00.
    offset = (s[at] == '+' ? 1 : -1) * (*oh * 3600 + *om * 60);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != s.size()) return std::nullopt;
  const int64_t seconds = daysFromCivil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) * 86400 +
                          *hour * 3600 + *minute * 60 + *second - offset;
  return seconds * 1'000'000 + micros;
}

// Needs rid, email, kind and exp. The expiry is only converted, not compared with a clock, so an
// expired request still decodes.
std::optional<AccessRequest> decodeRequest(const Json& m) {
  AccessRequest r;
  auto rid = textOf(m, "rid");
  if (!rid || !isLowerHex(*rid, 32)) return std::nullopt;
  r.rid = std::move(*rid);
  const auto email = m.find("email");
  if (email == m.end()) return std::nullopt;
  auto address = accessEmail(*email);
  if (!address) return std::nullopt;
  r.email = std::move(*address);
  const auto kind = textOf(m, "kind");
  if (!kind || !sessionKind(*kind)) return std::nullopt;
  r.kind = *sessionKind(*kind);
  const auto expires = secondsAsMicros(m, "exp");
  if (!expires) return std::nullopt;
  r.expiresMicros = *expires;
  // Line breaks and NUL bytes are removed before the cut to 64 graphemes, so they use up none of
  // it. Trimming comes last, to catch a blank left at the cut.
  if (const auto device = textOf(m, "device")) {
    std::string kept;
    for (size_t i = 0; i < device->size();) {
      if (const size_t n = lineBreakAt(*device, i)) {
        i += n;
      } else if ((*device)[i] == '\0') {
        ++i;
      } else {
        kept += (*device)[i++];
      }
    }
    r.device = std::string(trimBlanks(detail::graphemePrefix(kept, 64)));
  }
  r.account = shortText(m, "account", 64);
  // This limit is 64 bytes, unlike the grapheme limit of the account above.
  if (auto sid = textOf(m, "sid"); sid && !sid->empty() && sid->size() <= 64) r.sid = std::move(*sid);
  r.accountCreatedMicros = secondsAsMicros(m, "accountCreated");
  r.emailVerified = boolOf(m, "emailVerified").value_or(false);
  if (const auto info = m.find("deviceInfo"); info != m.end() && info->is_object()) {
    std::map<std::string, std::string> kept;
    for (const char* key : {"kind", "platform", "browser"}) {
      if (auto v = shortText(*info, key, 16)) kept[key] = std::move(*v);
    }
    // An empty map is not stored, so a set deviceInfo has at least one usable entry.
    if (!kept.empty()) r.deviceInfo = std::move(kept);
  }
  r.emailIntl = boolOf(m, "emailIntl").value_or(false);
  // Stays optional, so an absent value can be told from false; for emailVerified and emailIntl
  // absence means false.
  r.firstRequest = boolOf(m, "firstRequest");
  return r;
}

}  // namespace

std::optional<std::string> accessEmail(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& raw = value.get_ref<const std::string&>();
  const std::string_view trimmed = trimSpace(raw);
  // The ends are already trimmed, so a line break found here lies inside the address and refuses
  // it.
  if (trimmed.empty() || detail::graphemeCount(trimmed) > 254 || trimmed.find('@') == std::string_view::npos ||
      hasLineBreak(trimmed)) {
    return std::nullopt;
  }
  return std::string(trimmed);
}

std::optional<BlockedAccount> BlockedAccount::decode(const Json& item) {
  if (!item.is_object()) return std::nullopt;
  auto account = shortText(item, "account", 64);
  if (!account) return std::nullopt;
  const auto email = item.find("email");
  if (email == item.end()) return std::nullopt;
  auto address = accessEmail(*email);
  if (!address) return std::nullopt;
  const auto since = textOf(item, "since");
  if (!since) return std::nullopt;
  // The two forms exclude each other, so at most one of the calls succeeds.
  auto when = internetDate(*since, false);
  if (!when) when = internetDate(*since, true);
  if (!when) return std::nullopt;
  return BlockedAccount{std::move(*account), std::move(*address), *when};
}

std::optional<AccessEvent> AccessEvent::decode(const Json& m) {
  if (!m.is_object()) return std::nullopt;
  const auto type = textOf(m, "type");
  if (!type) return std::nullopt;
  if (*type == "accessCode") {
    auto code = textOf(m, "code");
    if (!code || !HalvernNumber::isValid(*code)) return std::nullopt;
    return AccessEvent{Code{std::move(*code)}};
  }
  if (*type == "blockList") {
    const auto items = m.find("items");
    if (items == m.end() || !items->is_array()) return std::nullopt;
    // A non-object anywhere, even beyond the item limit, refuses the whole list; an object that
    // fails to decode is only skipped below.
    if (!std::all_of(items->begin(), items->end(), [](const Json& e) { return e.is_object(); })) return std::nullopt;
    BlockList list;
    size_t read = 0;
    for (const Json& e : *items) {
      // The limit counts entries read, not kept, so skipped entries use it up too.
      if (read++ == maxBlockListItems) break;
      if (auto account = BlockedAccount::decode(e)) list.accounts.push_back(std::move(*account));
    }
    return AccessEvent{std::move(list)};
  }
  if (*type == "accessRequest") {
    auto request = decodeRequest(m);
    if (!request) return std::nullopt;
    return AccessEvent{Request{std::move(*request)}};
  }
  if (*type == "accessCancel") {
    auto rid = textOf(m, "rid");
    const auto reason = textOf(m, "reason");
    if (!rid || !isLowerHex(*rid, 32) || !reason || !accessCancelReason(*reason)) return std::nullopt;
    return AccessEvent{Cancel{std::move(*rid), *accessCancelReason(*reason)}};
  }
  if (*type == "error") {
    auto code = textOf(m, "code");
    // An empty code is accepted; only its length is limited.
    if (!code || detail::graphemeCount(*code) > 32) return std::nullopt;
    return AccessEvent{Error{std::move(*code)}};
  }
  return std::nullopt;
}

namespace HalvernNumber {

// Each digit picks the next row of the table. The diagonal is 0, so a last digit equal to the
// current row ends at 0: 100000006 passes through 3, 1, 7, 8, 9, 2, 4, 6 and then 0.
bool isValid(std::string_view text) {
  static constexpr std::array<std::array<int, 10>, 10> damm = {{
      {0, 3, 1, 7, 5, 9, 8, 6, 4, 2},
      {7, 0, 9, 2, 1, 5, 4, 8, 6, 3},
      {4, 2, 0, 6, 8, 7, 1, 3, 5, 9},
      {1, 7, 5, 0, 9, 8, 3, 4, 2, 6},
      {6, 1, 2, 3, 0, 4, 5, 9, 7, 8},
      {3, 6, 7, 4, 2, 0, 9, 5, 8, 1},
      {5, 8, 6, 9, 7, 2, 0, 1, 3, 4},
      {8, 9, 4, 5, 3, 6, 2, 0, 1, 7},
      {9, 4, 3, 8, 6, 1, 7, 2, 0, 5},
      {2, 5, 8, 1, 4, 3, 6, 7, 9, 0},
  }};
  // A leading 0 needs its own test, because it leaves the interim value at 0 and the check cannot
  // notice it.
  if (text.size() != 9 || text[0] == '0') return false;
  int interim = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    interim = damm[static_cast<size_t>(interim)][static_cast<size_t>(c - '0')];
  }
  return interim == 0;
}

}  // namespace HalvernNumber

}  // namespace halvern::halvern_host::server
