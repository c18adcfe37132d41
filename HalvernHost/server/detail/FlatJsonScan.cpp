/*
 * Checks in one forward pass that the bytes are a single flat JSON object and collects its
 * members. scanFlatJsonObject tests the encoding, then a Scanner walks the text with one shared
 * position, pos_, from which each helper consumes what it matches. take and word leave pos_
 * unmoved on a mismatch, so they can probe for alternatives; other readers may stop partway, and
 * object() then gives up at once.
 */
#include "HalvernHost/server/detail/FlatJsonScan.hpp"

#include <algorithm>

namespace halvern::halvern_host::server::detail {

namespace {

// Good for one call of object(), since pos_ is not reset. text_ borrows the caller's bytes.
class Scanner {
 public:
  Scanner(base::ByteView text, size_t maxMembers) : text_(text), maxMembers_(maxMembers) {}

  std::optional<std::vector<FlatJsonMember>> object() {
    std::vector<FlatJsonMember> members;
    skipSpace();
    if (!take('{')) return std::nullopt;
    skipSpace();
    // The empty object is accepted only here; inside the loop a brace right after a comma fails as
    // a missing name, so {"a":1,} is refused.
    if (take('}')) return finish(std::move(members));
    for (;;) {
      // A fresh member each round, because string() appends to its output.
      FlatJsonMember member;
      skipSpace();
      if (!string(member.key)) return std::nullopt;
      skipSpace();
      if (!take(':')) return std::nullopt;
      skipSpace();
      if (!value(member)) return std::nullopt;
      // Tested before the member is added: with a limit of 26, the 27th is read and then refused.
      if (members.size() == maxMembers_) return std::nullopt;
      if (std::ranges::any_of(members, [&](const FlatJsonMember& m) { return m.key == member.key; })) {
        return std::nullopt;
      }
      members.push_back(std::move(member));
      skipSpace();
      if (take('}')) return finish(std::move(members));
      if (!take(',')) return std::nullopt;
    }
  }

 private:
  // Only white space may follow the closing brace.
  std::optional<std::vector<FlatJsonMember>> finish(std::vector<FlatJsonMember> members) {
    skipSpace();
    if (pos_ != text_.size()) return std::nullopt;
    return members;
  }

  [[nodiscard]] bool atEnd() const { return pos_ >= text_.size(); }
  [[nodiscard]] uint8_t peek() const { return text_[pos_]; }

  bool take(uint8_t c) {
    if (atEnd() || peek() != c) return false;
    ++pos_;
    return true;
  }

  // pos_ never passes the end, so the subtraction cannot wrap. What follows the word is not looked
  // at: in "truex" the x is refused later, where object() wants a comma or brace.
  bool word(std::string_view w) {
    if (text_.size() - pos_ < w.size()) return false;
    if (!std::equal(w.begin(), w.end(), text_.begin() + static_cast<std::ptrdiff_t>(pos_))) return false;
    pos_ += w.size();
    return true;
  }

  void skipSpace() {
    while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
  }

  bool value(FlatJsonMember& member) {
    if (atEnd()) return false;
    const uint8_t c = peek();
    if (c == '"') {
      member.kind = FlatJsonMember::Kind::string;
      return string(member.text);
    }
    if (c == 't' || c == 'f') {
      member.kind = FlatJsonMember::Kind::boolean;
      return word(c == 't' ? "true" : "false");
    }
    if (c == 'n') {
      member.kind = FlatJsonMember::Kind::null;
      return word("null");
    }
    // Everything else goes to number(), which refuses "[" and "{"; this is what keeps the object
    // flat.
    member.kind = FlatJsonMember::Kind::number;
    return number();
  }

  bool digits() {
    const size_t start = pos_;
    while (!atEnd() && peek() >= '0' && peek() <= '9') ++pos_;
    return pos_ > start;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  bool number() {
    take('-');
    // Of 01 only the 0 is taken; object() then refuses the 1.
    if (take('0')) {
      // no further integer digits after a leading zero
    } else if (atEnd() || peek() < '1' || peek() > '9' || !digits()) {
      return false;
    }
    if (take('.') && !digits()) return false;
    if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      if (!take('+')) take('-');
      if (!digits()) return false;
    }
    return true;
  }

  // Exactly four digits, the most significant first: 00e9 gives 233.
  bool hex4(uint32_t& out) {
    if (text_.size() - pos_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const uint8_t c = text_[pos_++];
      uint32_t v = 0;
      if (c >= '0' && c <= '9') {
        v = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        v = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        v = c - 'A' + 10;
      } else {
        return false;
      }
      out = out * 16 + v;
    }
    return true;
  }

  // For example 0x20AC becomes E2 82 AC. escape() passes no surrogates and nothing above 0x10FFFF.
  static void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  bool escape(std::string& out) {
    if (atEnd()) return false;
    const uint8_t c = text_[pos_++];
    switch (c) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return false;
    }
    uint32_t cp = 0;
    if (!hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate without its high half
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      uint32_t low = 0;
      if (!word("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      // Each half carries 10 bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    appendUtf8(out, cp);
    return true;
  }

  // The bytes were checked to be UTF-8 as a whole before the scan.
  bool string(std::string& out) {
    if (!take('"')) return false;
    while (!atEnd()) {
      const uint8_t c = text_[pos_++];
      if (c == '"') return true;
      // JSON allows control characters in strings only as escapes.
      if (c < 0x20) return false;
      if (c == '\\') {
        if (!escape(out)) return false;
      } else {
        out += static_cast<char>(c);
      }
    }
    return false;
  }

  base::ByteView text_;
  size_t maxMembers_;
  size_t pos_ = 0;
};

}  // namespace

std::optional<std::vector<FlatJsonMember>> scanFlatJsonObject(base::ByteView text, size_t maxMembers) {
  // Must come first: string() copies bytes from 0x80 up without checking them.
  if (!base::isValidUtf8(text)) return std::nullopt;
  return Scanner(text, maxMembers).object();
}

}  // namespace halvern::halvern_host::server::detail
