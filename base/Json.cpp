#include "base/Json.hpp"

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

}  // namespace

JsonResult<std::string> writeJson(const Json& value) {
  if (!allFinite(value)) return std::unexpected(JsonError{JsonError::Kind::unwritable, {}, "non-finite number"});
  std::string text;
  try {
    text = value.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception&) {
    return std::unexpected(JsonError{JsonError::Kind::unwritable, {}, "string is not utf-8"});
  }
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
