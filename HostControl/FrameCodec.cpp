/*
 * Turns the frames of both directions into bytes and back. On the way out, encode() has the frame
 * build its JSON, and frame() writes that as text behind a four-byte length. On the way in, the
 * decoders take the body alone, without those four bytes, check its nesting, parse it and let
 * fromJson() pick the frame by its case name. No state is kept between calls, so splitting a
 * stream into bodies is up to the caller.
 */
#include "HostControl/FrameCodec.hpp"

#include "HostControl/HostControlProtocol.hpp"
#include "HostControl/detail/CaseJson.hpp"

namespace halvern::host_control {

namespace {

// Joins several lambdas into one callable, so that std::visit picks the one for the alternative
// held. A new kind of frame without its lambda then fails to compile instead of going unwritten.
template <typename... Ts>
struct Overload : Ts... {
  using Ts::operator()...;
};
// Lets the compiler deduce the lambda types, which have no names that could be written out.
template <typename... Ts>
Overload(Ts...) -> Overload<Ts...>;

std::expected<base::Bytes, FrameError> frame(const base::Json& json) {
  auto text = base::writeJson(json);
  if (!text) return std::unexpected(FrameError::unencodable());
  const size_t n = text->size();
  // The limit applies to the JSON text alone: a text of exactly maxFrameSize bytes passes and
  // yields four bytes more in all. The error carries the size that was refused.
  if (n > HostControlProtocol::maxFrameSize) return std::unexpected(FrameError::tooLarge(static_cast<int64_t>(n)));
  base::Bytes out;
  out.reserve(4 + n);
  // The length goes out with its highest byte first and doesn't count itself. A text of 300 bytes
  // gets the prefix 0, 0, 1, 44, as 1 * 256 + 44 = 300. Four bytes reach up to 4294967295, so
  // maxFrameSize must not be raised beyond that.
  out.push_back(static_cast<uint8_t>(n >> 24));
  out.push_back(static_cast<uint8_t>(n >> 16));
  out.push_back(static_cast<uint8_t>(n >> 8));
  out.push_back(static_cast<uint8_t>(n));
  out.insert(out.end(), text->begin(), text->end());
  return out;
}

std::optional<base::Json> parseBody(base::ByteView body) {
  // Nesting is measured on the raw bytes before parsing, so a body that is too deep never reaches
  // the parser. A depth of exactly kMaxDepth is still accepted.
  if (base::jsonNestingDepth(body, FrameCodec::kMaxDepth) > FrameCodec::kMaxDepth) return std::nullopt;
  auto json = base::parseJson(body);
  if (!json) return std::nullopt;
  return std::move(*json);
}

}  // namespace

// The keys written here are the ones fromJson() requires, so the two have to change together. The
// payload of request 7 holds "id": 7 and the request itself under "_1".
base::Json ClientFrame::toJson() const {
  return std::visit(Overload{
                        [](const Hello& h) {
                          base::Json p = base::Json::object();
                          p["version"] = h.version;
                          p["client"] = h.client;
                          return detail::caseObject("hello", std::move(p));
                        },
                        [](const Request& r) {
                          base::Json p = base::Json::object();
                          p["id"] = r.id;
                          p["_1"] = r.request.toJson();
                          return detail::caseObject("request", std::move(p));
                        },
                    },
                    value);
}

base::JsonResult<ClientFrame> ClientFrame::fromJson(const base::Json& json) {
  // The order matters: the match reports a position in this list, and the code below takes 0 as
  // hello and anything else as a request.
  static constexpr std::array<std::string_view, 2> names{"hello", "request"};
  auto match = detail::matchCase(json, names);
  if (!match) return std::unexpected(match.error());
  auto o = base::JsonObject::of(*match->payload);
  if (!o) return std::unexpected(o.error());
  if (match->index == 0) {
    auto version = o->required<int64_t>("version");
    if (!version) return std::unexpected(version.error());
    auto client = o->required<std::string>("client");
    if (!client) return std::unexpected(client.error());
    return ClientFrame{Hello{*version, std::move(*client)}};
  }
  auto id = o->required<uint32_t>("id");
  if (!id) return std::unexpected(id.error());
  auto request = o->required<ControlRequest>("_1");
  if (!request) return std::unexpected(request.error());
  return ClientFrame{Request{*id, std::move(*request)}};
}

// Refused and snapshot frames keep their single value under "_0", while a response has its id by
// name and its result under "_1". A reader looking for "_0" in a response would find nothing.
base::Json AgentFrame::toJson() const {
  return std::visit(Overload{
                        [](const Welcome& w) {
                          base::Json p = base::Json::object();
                          p["version"] = w.version;
                          p["agentVersion"] = w.agentVersion;
                          return detail::caseObject("welcome", std::move(p));
                        },
                        [](const Refused& r) {
                          base::Json p = base::Json::object();
                          p["_0"] = host_control::toJson(r.reason);
                          return detail::caseObject("refused", std::move(p));
                        },
                        [](const Snapshot& s) {
                          base::Json p = base::Json::object();
                          p["_0"] = s.snapshot.toJson();
                          return detail::caseObject("snapshot", std::move(p));
                        },
                        [](const Response& r) {
                          base::Json p = base::Json::object();
                          p["id"] = r.id;
                          p["_1"] = r.result.toJson();
                          return detail::caseObject("response", std::move(p));
                        },
                    },
                    value);
}

base::JsonResult<AgentFrame> AgentFrame::fromJson(const base::Json& json) {
  // Positions in this list are the case numbers of the switch below, so a name put in the middle
  // shifts the ones after it.
  static constexpr std::array<std::string_view, 4> names{"welcome", "refused", "snapshot", "response"};
  auto match = detail::matchCase(json, names);
  if (!match) return std::unexpected(match.error());
  auto o = base::JsonObject::of(*match->payload);
  if (!o) return std::unexpected(o.error());
  switch (match->index) {
    case 0: {
      auto version = o->required<int64_t>("version");
      if (!version) return std::unexpected(version.error());
      auto agentVersion = o->required<std::string>("agentVersion");
      if (!agentVersion) return std::unexpected(agentVersion.error());
      return AgentFrame{Welcome{*version, std::move(*agentVersion)}};
    }
    case 1: {
      auto reason = o->required<RefuseReason>("_0");
      if (!reason) return std::unexpected(reason.error());
      return AgentFrame{Refused{*reason}};
    }
    case 2: {
      auto snapshot = o->required<HostSnapshot>("_0");
      if (!snapshot) return std::unexpected(snapshot.error());
      return AgentFrame{Snapshot{std::move(*snapshot)}};
    }
    // Position 3, the response. As the default it makes every path return a value, but a fifth
    // name without its own case would be read as a response too.
    default: {
      auto id = o->required<uint32_t>("id");
      if (!id) return std::unexpected(id.error());
      auto result = o->required<ControlResult>("_1");
      if (!result) return std::unexpected(result.error());
      return AgentFrame{Response{*id, *result}};
    }
  }
}

// Encoding fails in two ways, both from frame(): the JSON can't be written as text, or the text is
// over the limit.
std::expected<base::Bytes, FrameError> FrameCodec::encode(const ClientFrame& f) { return frame(f.toJson()); }
std::expected<base::Bytes, FrameError> FrameCodec::encode(const AgentFrame& f) { return frame(f.toJson()); }

std::expected<ClientFrame, FrameError> FrameCodec::decodeClient(base::ByteView body) {
  auto json = parseBody(body);
  if (!json) return std::unexpected(FrameError::malformed());
  auto f = ClientFrame::fromJson(*json);
  // The detailed JSON error is dropped here. A hello without "client" gives the caller the same
  // malformed error as bytes that aren't JSON at all.
  if (!f) return std::unexpected(FrameError::malformed());
  return std::move(*f);
}

// Takes the same steps as decodeClient() but knows only the agent's four case names, so the caller
// must choose the decoder by which end sent the body.
std::expected<AgentFrame, FrameError> FrameCodec::decodeAgent(base::ByteView body) {
  auto json = parseBody(body);
  if (!json) return std::unexpected(FrameError::malformed());
  auto f = AgentFrame::fromJson(*json);
  if (!f) return std::unexpected(FrameError::malformed());
  return std::move(*f);
}

}  // namespace halvern::host_control
