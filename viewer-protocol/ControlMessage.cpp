/*
 * Converts a control message to and from a JSON object whose key is the case name and whose value
 * holds that case's fields. Writing visits the active alternative; reading finds the key in a
 * sorted table and calls the reader instantiated for its index. That index selects both the name
 * and the variant alternative, so M::caseNames and M::Case must keep the same order.
 */
#include "viewer-protocol/ControlMessage.hpp"

#include <algorithm>
#include <utility>

#include "viewer-protocol/detail/JsonFields.hpp"

namespace halvern::viewer_protocol {
namespace {

using M = ControlMessage;

// The members of one case object, for both directions.
template <typename IO, typename C>
void caseFields(IO& io, C& c) {
  using T = std::remove_const_t<C>;
  // This branch comes first, so a case with a member called value is written under "_0" whatever
  // its type; cases with other members need a branch of their own below.
  if constexpr (requires { c.value; }) {
    io("_0", c.value);
  } else if constexpr (std::is_same_v<T, M::approvalResult>) {
    io("approved", c.approved);
  } else if constexpr (std::is_same_v<T, M::requestKeyframe> || std::is_same_v<T, M::sessionEnd>) {
    io("reason", c.reason);
  } else if constexpr (std::is_same_v<T, M::setTextMode>) {
    io("enabled", c.enabled);
  } else if constexpr (std::is_same_v<T, M::clipboardOffer>) {
    io("types", c.types);
    io("seq", c.seq);
    io("bytes", c.bytes);
  } else if constexpr (std::is_same_v<T, M::clipboardRequest>) {
    io("seq", c.seq);
  } else {
    // A new case with members but no branch stops the build here instead of travelling as an empty
    // object.
    static_assert(std::is_empty_v<T>, "a case with a payload needs its members named");
  }
}

// Case names in ascending order with their indexes, for lookup by key.
constexpr auto sortedNames = [] {
  std::array<std::pair<std::string_view, std::size_t>, M::caseNames.size()> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = {M::caseNames[i], i};
  std::sort(out.begin(), out.end());
  return out;
}();

std::optional<std::size_t> caseIndex(std::string_view name) {
  auto it = std::lower_bound(sortedNames.begin(), sortedNames.end(), name,
                             [](const auto& entry, std::string_view key) { return entry.first < key; });
  // lower_bound returns the first name not less than the key, so an unknown key can land on a
  // neighbour; the equality test rejects it.
  if (it == sortedNames.end() || it->first != name) return std::nullopt;
  return it->second;
}

template <std::size_t I>
base::JsonResult<ControlMessage> readCase(const base::Json& caseObject) {
  using C = std::variant_alternative_t<I, M::Case>;
  auto object = base::JsonObject::of(caseObject, M::caseNames[I]);
  if (!object) return std::unexpected(std::move(object.error()));
  detail::FieldReader reader(*object);
  C c{};
  caseFields(reader, c);
  // The reader keeps its error instead of returning it from each field, so it must be checked
  // before the case is used.
  if (reader.error()) return std::unexpected(*reader.error());
  return ControlMessage(std::move(c));
}

using CaseReader = base::JsonResult<ControlMessage> (*)(const base::Json&);

// Bridges a run-time index to a compile-time one: slot i holds readCase<i>, so the index from
// caseIndex can be used directly.
constexpr auto caseReaders = []<std::size_t... I>(std::index_sequence<I...>) {
  return std::array<CaseReader, sizeof...(I)>{&readCase<I>...};
}
(std::make_index_sequence<M::caseNames.size()>{});

}  // namespace

bool ControlMessage::isCaseName(std::string_view name) { return caseIndex(name).has_value(); }

// Adds only reason and state words to the case name, so payloads such as clipboard text stay out
// of the result.
std::string ControlMessage::describe() const {
  std::string out(caseName());
  if (const auto* c = get<sessionEnd>()) {
    out += "(" + std::string(toString(c->reason)) + ")";
  } else if (const auto* k = get<requestKeyframe>()) {
    out += "(" + std::string(toString(k->reason)) + ")";
  } else if (const auto* s = get<pairStatus>()) {
    out += "(" + std::string(toString(s->value.state)) + ")";
  }
  return out;
}

base::Json ControlMessage::toJson() const {
  base::Json caseObject = base::Json::object();
  std::visit(
      [&](const auto& c) {
        detail::FieldWriter writer(caseObject);
        caseFields(writer, c);
      },
      content);
  base::Json message = base::Json::object();
  message[std::string(caseName())] = std::move(caseObject);
  return message;
}

base::JsonResult<ControlMessage> ControlMessage::fromJson(const base::Json& json) {
  if (!json.is_object()) return std::unexpected(base::JsonError::typeMismatch({}, "object"));
  const base::Json* found = nullptr;
  std::size_t index = 0;
  int counted = 0;
  for (auto it = json.begin(); it != json.end(); ++it) {
    auto i = caseIndex(it.key());
    // Unknown keys are skipped without counting: one known key beside an unknown one is still
    // read, while two known keys or none fail below. ControlCodec::decode uses that failure to
    // pick out a lone unknown kind.
    if (!i) continue;
    ++counted;
    found = &it.value();
    index = *i;
  }
  if (counted != 1)
    return std::unexpected(
        base::JsonError{base::JsonError::Kind::typeMismatch, {}, "Invalid number of keys found, expected one."});
  // found and index are set together, and exactly one match guarantees that both are valid here.
  return caseReaders[index](*found);
}

}  // namespace halvern::viewer_protocol
