/*
 * Works on the candidate lines of an offer as plain text and keeps no state between calls. names()
 * gives the names to look up, preferredAddress() picks one address from the answers, and rewrite()
 * puts it into the lines for that name. rewrite() compares names exactly, so it needs the spelling
 * names() returned.
 */
#include "HalvernHost/server/MdnsCandidates.hpp"

#include <algorithm>
#include <cctype>

#include "HalvernHost/server/LocalAddresses.hpp"

namespace halvern::halvern_host::server::MdnsCandidates {

namespace {

// Keeps empty pieces, so "a  b" gives "a", "" and "b", and an empty text gives one empty piece.
// The pieces are views into text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char by) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(by, start);
    out.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

std::string_view trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

bool isMdnsName(std::string_view host) {
  // 36 characters and the six of ".local" make 42; this test also keeps the loop's indexes in
  // range.
  if (host.size() != 42) return false;
  std::string lower(host);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!lower.ends_with(".local")) return false;
  for (size_t i = 0; i < 36; ++i) {
    const char c = lower[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

std::vector<std::string> names(std::string_view sdp) {
  std::vector<std::string> out;
  for (const std::string_view line : split(sdp, '\n')) {
    if (!line.starts_with("a=candidate:")) continue;
    const auto pieces = split(line, ' ');
    // Counted from 0, piece 4 of a candidate line is the address and piece 5 the port.
    if (pieces.size() < 6 || !isMdnsName(pieces[4])) continue;
    if (std::find(out.begin(), out.end(), pieces[4]) == out.end()) out.emplace_back(pieces[4]);
    if (out.size() == maxNames) break;
  }
  return out;
}

std::optional<std::string> preferredAddress(const std::vector<std::string>& addresses) {
  std::vector<std::string> usable;
  for (const std::string& a : addresses) {
    // The canonical form makes the loopback tests hold for longer spellings of "::1" too.
    auto c = canonicalAddress(a);
    if (c && *c != "::1" && !c->starts_with("127.")) usable.push_back(std::move(*c));
  }
  for (const std::string& a : usable) {
    if (a.find(':') == std::string::npos) return a;
  }
  for (const std::string& a : usable) {
    std::string lower = a;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (!lower.starts_with("fe80")) return a;
  }
  return std::nullopt;
}

std::vector<std::string> rewrite(std::string_view sdp, std::string_view name, std::string_view address) {
  std::vector<std::string> out;
  for (const std::string_view line : split(sdp, '\n')) {
    if (!line.starts_with("a=candidate:")) continue;
    const auto pieces = split(line, ' ');
    if (pieces.size() <= 5 || pieces[4] != name) continue;
    // Trimming removes the "\r" that a CRLF offer leaves at the line's end. It can also drop
    // trailing empty pieces, hence the new size check before piece 4 is replaced.
    auto again = split(trim(line), ' ');
    if (again.size() <= 4) continue;
    again[4] = address;
    std::string joined;
    for (size_t i = 0; i < again.size(); ++i) {
      if (i) joined += ' ';
      joined.append(again[i]);
    }
    // Drops the leading "a=".
    out.push_back(joined.substr(2));
  }
  return out;
}

}  // namespace halvern::halvern_host::server::MdnsCandidates
