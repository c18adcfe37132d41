#include "base/Json.hpp"

#include <charconv>
#include <string_view>
#include <system_error>

namespace halvern::base {

std::string JsonError::describe() const {
  std::string kindText;
  switch (kind) {
    case Kind::syntax: kindText = "not valid json"; break;
    case Kind::typeMismatch: kindText = "type mismatch"; break;
    case Kind::keyNotFound: kindText = "key not found"; break;
    case Kind::valueOutOfRange: kindText = "value out of range"; break;
    case Kind::dataCorrupted: kindText = "data corrupted"; break;
    case Kind::unwritable: kindText = "cannot write value"; break;
  }
  std::string out = kindText;
  if (!key.empty()) out += " at \"" + key + "\"";
  if (!description.empty()) out += ": " + description;
  return out;
}

JsonError JsonError::typeMismatch(std::string_view key, std::string_view expected) {
  return {Kind::typeMismatch, std::string(key), "expected " + std::string(expected)};
}
JsonError JsonError::keyNotFound(std::string_view key) { return {Kind::keyNotFound, std::string(key), {}}; }
JsonError JsonError::outOfRange(std::string_view key) {
  return {Kind::valueOutOfRange, std::string(key), "number does not fit the field exactly"};
}
JsonError JsonError::corrupted(std::string_view key, std::string_view what) {
  return {Kind::dataCorrupted, std::string(key), std::string(what)};
}

namespace {

// Walks the tree for what the library would write unfaithfully: it prints
// NaN and infinities as null.
bool allFinite(const Json& v) {
  switch (v.type()) {
    case Json::value_t::number_float: return std::isfinite(v.get<double>());
    case Json::value_t::array:
    case Json::value_t::object:
      for (const auto& child : v) {
        if (!allFinite(child)) return false;
      }
      return true;
    default: return true;
  }
}

bool hasFloat(const Json& v) {
  switch (v.type()) {
    case Json::value_t::number_float: return true;
    case Json::value_t::array:
    case Json::value_t::object:
      for (const auto& child : v) {
        if (hasFloat(child)) return true;
      }
      return false;
    default: return false;
  }
}

// The shortest text that reads back as `d`, spelled as Python's repr does:
// positional for decimal exponents -4 to 15 (always with a fraction, so
// "10.0"), otherwise "d.ddde+XX" with at least two exponent digits. The
// library's own spelling differs from 1e15 to 1e16 and, its digit search
// not always rounding correctly, now and then in the last digit.
std::string shortestSpelling(double d) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));
  const size_t e = text.find('e');
  std::string_view mantissa = text.substr(0, e);
  int exponent = 0;
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exponent);
  std::string out;
  if (mantissa.starts_with('-')) {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  const int count = static_cast<int>(digits.size());
  if (exponent < -4 || exponent >= 16) {
    out += digits[0];
    if (count > 1) out += "." + digits.substr(1);
    out += exponent < 0 ? "e-" : "e+";
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
  } else if (exponent < 0) {
    out += "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  } else if (count <= exponent + 1) {
    out += digits + std::string(static_cast<size_t>(exponent + 1 - count), '0') + ".0";
  } else {
    out += digits.substr(0, static_cast<size_t>(exponent + 1)) + "." + digits.substr(static_cast<size_t>(exponent + 1));
  }
  return out;
}

// Rewrites every float outside strings in its shortest spelling. Integers
// (no fraction, no exponent) stay as the library wrote them.
std::string respellFloats(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 16);
  bool inString = false;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (inString) {
      // Strings are copied in runs up to the next quote or escape; the
      // writer never ends the text with a lone backslash.
      const size_t stop = text.find_first_of("\"\\", i);
      if (stop == std::string::npos) {
        out.append(text, i, std::string::npos);
        break;
      }
      out.append(text, i, stop - i);
      if (text[stop] == '\\') {
        out.append(text, stop, 2);
        i = stop + 2;
      } else {
        out += '"';
        inString = false;
        i = stop + 1;
      }
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      size_t end = i;
      while (end < text.size() && text[end] != ',' && text[end] != ']' && text[end] != '}') ++end;
      const std::string_view token(text.data() + i, end - i);
      double value = 0;
      if (token.find_first_of(".eE") != std::string_view::npos &&
          std::from_chars(token.data(), token.data() + token.size(), value).ec == std::errc()) {
        out += shortestSpelling(value);
      } else {
        out += token;
      }
      i = end;
    } else {
      inString = c == '"';
      out += c;
      ++i;
    }
  }
  return out;
}

}  // namespace

JsonResult<std::string> writeJson(const Json& value) {
  if (!allFinite(value)) return std::unexpected(JsonError{JsonError::Kind::unwritable, {}, "non-finite number"});
  std::string text;
  try {
    text = value.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception&) {
    return std::unexpected(JsonError{JsonError::Kind::unwritable, {}, "string is not utf-8"});
  }
  if (hasFloat(value)) text = respellFloats(text);
  // Outside strings the output never holds "/", so every one is escaped text.
  size_t slashes = 0;
  for (char c : text) slashes += c == '/';
  if (slashes == 0) return text;
  std::string out;
  out.reserve(text.size() + slashes);
  for (char c : text) {
    if (c == '/') out += '\\';
    out += c;
  }
  return out;
}

JsonResult<Json> parseJson(ByteView text) {
  Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/false);
  if (value.is_discarded()) return std::unexpected(JsonError{JsonError::Kind::syntax, {}, "malformed json"});
  return value;
}

bool isJsonObjectText(ByteView text) {
  for (uint8_t b : text) {
    if (b == 0) return false;
  }
  if (!isValidUtf8(text)) return false;
  for (uint8_t b : text) {
    if (b == ' ' || b == '\t' || b == '\n' || b == '\r') continue;
    return b == '{';
  }
  return false;
}

int jsonNestingDepth(ByteView text, int stopAbove) {
  int depth = 0;
  int max = 0;
  bool inString = false;
  bool escaped = false;
  for (uint8_t b : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (b == '\\') {
        escaped = true;
      } else if (b == '"') {
        inString = false;
      }
      continue;
    }
    if (b == '"') {
      inString = true;
    } else if (b == '{' || b == '[') {
      if (++depth > max) {
        max = depth;
        if (max > stopAbove) return max;
      }
    } else if (b == '}' || b == ']') {
      --depth;
    }
  }
  return max;
}

}  // namespace halvern::base
