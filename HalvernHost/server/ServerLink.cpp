/*
 * Talks to the account server over HTTP: signing in and out, registering a Mac, renewing its
 * token, and fetching ticket keys and network settings. Most calls build a JSON body, pass it
 * through request() and send(), and check the reply before reading a value from it; failures come
 * back as ServerLinkError values. The calls shown here store nothing, so tokens and ids they
 * return are the caller's to keep. They are coroutines that use the link's members, so the link
 * must stay alive until they finish.
 */
#include "HalvernHost/server/ServerLink.hpp"

#include <utility>

#include <boost/asio/use_awaitable.hpp>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "base/Json.hpp"

namespace halvern::halvern_host::server {

using Kind = ServerLinkError::Kind;
using Ordered = nlohmann::ordered_json;

namespace {

// Only a view: the text must outlive it, which is why callers pass a reply they still hold.
base::ByteView bytesOf(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// dump() throws on text that is not UTF-8; catching it here lets the coroutines report it like any
// other failure.
LinkResult<std::string> compact(const Ordered& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(ServerLinkError::of(Kind::encoding, "text is not UTF-8"));
  }
}

// The reply as an object whose named keys are all strings.
LinkResult<base::Json> replyObject(std::string_view body, std::initializer_list<std::string_view> required) {
  auto parsed = base::parseJson(bytesOf(body));
  if (!parsed || !parsed->is_object()) return std::unexpected(ServerLinkError::of(Kind::decoding, "not a JSON object"));
  for (const std::string_view key : required) {
    const auto it = parsed->find(key);
    if (it == parsed->end()) return std::unexpected(ServerLinkError::of(Kind::decoding, fmt::format("no {}", key)));
    if (!it->is_string()) {
      return std::unexpected(ServerLinkError::of(Kind::decoding, fmt::format("{} is not a string", key)));
    }
  }
  return std::move(*parsed);
}

void putOptional(Ordered& object, const char* key, const std::optional<std::string>& value) {
  // An absent value leaves the key out altogether; it is not sent as null.
  if (value) object[key] = *value;
}

Ordered signInBody(const std::string& email, const std::string& password, const std::optional<std::string>& device) {
  Ordered body = Ordered::object();
  body["email"] = email;
  body["password"] = password;
  putOptional(body, "deviceName", device);
  return body;
}

}  // namespace

std::string ServerLink::Registration::toJson() const {
  Ordered o = Ordered::object();
  o["macID"] = macID;
  o["macToken"] = macToken;
  // The replace handler puts U+FFFD in place of bytes that are not UTF-8, so this cannot fail on
  // bad text as compact() can. The -1 asks for a single line.
  return o.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Reads the form toJson() writes, and also the server's reply to registerMac(). Both keys must be
// strings; the reason for a refusal is lost.
std::optional<ServerLink::Registration> ServerLink::Registration::fromJson(std::string_view text) {
  auto object = replyObject(text, {"macID", "macToken"});
  if (!object) return std::nullopt;
  return Registration{(*object)["macID"].get<std::string>(), (*object)["macToken"].get<std::string>()};
}

// The steps that can fail, reading the address and making the TLS context, come before the
// constructor, so a link that exists has both.
std::expected<std::shared_ptr<ServerLink>, ServerLinkError> ServerLink::create(boost::asio::any_io_executor executor,
                                                                               std::string baseURL,
                                                                               bool browserAccess, Config config,
                                                                               std::shared_ptr<BrowserOfferHost> browsers) {
  auto address = detail::ServerAddress::parse(baseURL);
  if (!address) return std::unexpected(ServerLinkError::of(Kind::insecureAddress, "not an http(s) address"));
  auto tls = detail::makeClientContext(config.trustedAuthorities);
  if (!tls) return std::unexpected(tls.error());
  return std::shared_ptr<ServerLink>(new ServerLink(std::move(executor), std::move(baseURL), std::move(*address),
                                                    std::move(*tls), browserAccess, std::move(config),
                                                    std::move(browsers)));
}

ServerLink::ServerLink(boost::asio::any_io_executor executor, std::string baseURL, detail::ServerAddress address,
                       boost::asio::ssl::context tls, bool browserAccess, Config config,
                       std::shared_ptr<BrowserOfferHost> browsers)
    : baseURL_(std::move(baseURL)),
      address_(std::move(address)),
      tls_(std::move(tls)),
      config_(std::move(config)),
      executor_(std::move(executor)),
      log_("server", config_.logSink),
      browsers_(std::move(browsers)),
      random_(std::random_device{}()),
      browserAccess_(browserAccess),
      roots_(TicketRoots::current()) {}

int64_t ServerLink::nowMicros() const {
  // A clock in the configuration takes the place of the system clock; it too must give
  // microseconds since 1970.
  if (config_.nowMicros) return config_.nowMicros();
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Escapes every byte except letters, digits, minus and underscore, so that an id stays one segment
// of the path: "a/b" becomes "a%2Fb". The unsigned cast keeps bytes above 127 at two hex digits.
std::string ServerLink::escapedMacID(std::string_view macID) {
  std::string out;
  for (const char ch : macID) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || ch == '-' || ch == '_') {
      out += ch;
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// Returns the reply whatever its status; only a failed exchange is an error here. The arguments
// are taken by value so that they live in the coroutine's frame while it is suspended.
LinkTask<detail::HttpReply> ServerLink::send(std::string method, std::string path, std::optional<std::string> body,
                                             std::optional<std::string> token) const {
  detail::HttpRequest req{std::move(method), address_.basePath + path, std::move(body), std::move(token)};
  detail::ExchangeLimits limits{config_.requestTimeout, config_.requestDeadline, config_.maxReplyBytes,
                               config_.developmentBuild};
  co_return co_await detail::exchange(address_, req, tls_, limits);
}

LinkTask<std::string> ServerLink::request(std::string method, std::string path, std::optional<std::string> body,
                                          std::optional<std::string> token) const {
  // Only the path given by the caller is escaped; send() then puts the base path in front as it
  // is.
  auto reply = co_await send(std::move(method), detail::escapePath(path), std::move(body), std::move(token));
  if (!reply) co_return std::unexpected(reply.error());
  // Any status outside 200 to 299 becomes an error that carries the status and the start of the
  // body, so callers see only bodies of successful replies.
  if (reply->status < 200 || reply->status > 299) {
    co_return std::unexpected(ServerLinkError::http(reply->status, replyPrefixText(reply->body)));
  }
  co_return std::move(reply->body);
}

// Makes the same request as signIn() but asks only for the token, so a reply without an account is
// accepted here.
LinkTask<std::string> ServerLink::login(std::string email, std::string password,
                                        std::optional<std::string> deviceName) const {
  auto body = compact(signInBody(email, password, deviceName));
  if (!body) co_return std::unexpected(body.error());
  auto reply = co_await request("POST", "/v0/auth/login", std::move(*body), std::nullopt);
  if (!reply) co_return std::unexpected(reply.error());
  auto object = replyObject(*reply, {"token"});
  if (!object) co_return std::unexpected(object.error());
  co_return (*object)["token"].get<std::string>();
}

LinkTask<AccountLogin> ServerLink::signIn(std::string email, std::string password,
                                          std::optional<std::string> deviceName) const {
  auto body = compact(signInBody(email, password, deviceName));
  if (!body) co_return std::unexpected(body.error());
  auto reply = co_await request("POST", "/v0/auth/login", std::move(*body), std::nullopt);
  if (!reply) co_return std::unexpected(reply.error());
  auto object = replyObject(*reply, {"token"});
  if (!object) co_return std::unexpected(object.error());
  // replyObject() has checked only "token", so the nested account and its id are checked step by
  // step before they are read.
  const auto account = object->find("account");
  if (account == object->end() || !account->is_object()) {
    co_return std::unexpected(ServerLinkError::of(Kind::decoding, "no account"));
  }
  const auto id = account->find("id");
  if (id == account->end() || !id->is_string()) {
    co_return std::unexpected(ServerLinkError::of(Kind::decoding, "no account id"));
  }
  co_return AccountLogin{(*object)["token"].get<std::string>(), id->get<std::string>()};
}

LinkTask<std::string> ServerLink::accountID(std::string accountToken) const {
  auto reply = co_await request("GET", "/v0/me", std::nullopt, std::move(accountToken));
  if (!reply) co_return std::unexpected(reply.error());
  auto object = replyObject(*reply, {"id"});
  if (!object) co_return std::unexpected(object.error());
  co_return (*object)["id"].get<std::string>();
}

// The token here is the account's; the reply holds the Mac's own id and token, which later calls
// such as renew() and networkSettings() take.
LinkTask<ServerLink::Registration> ServerLink::registerMac(std::string accountToken, RegistrationBody body) const {
  Ordered o = Ordered::object();
  o["name"] = body.name;
  o["model"] = body.model;
  o["hostID"] = body.hostID;
  putOptional(o, "macKey", body.macKey);
  putOptional(o, "dtlsFingerprint", body.dtlsFingerprint);
  putOptional(o, "hardwareID", body.hardwareID);
  // Encoded before anything is sent, so a name that is not UTF-8 fails without reaching the
  // server.
  auto text = compact(o);
  if (!text) co_return std::unexpected(text.error());
  auto reply = co_await request("POST", "/v0/macs", std::move(*text), std::move(accountToken));
  if (!reply) co_return std::unexpected(reply.error());
  auto registration = Registration::fromJson(*reply);
  if (!registration) co_return std::unexpected(ServerLinkError::of(Kind::decoding, "not a registration"));
  co_return std::move(*registration);
}

// Uses send() and not request(), since an error status makes no difference here. It still waits
// for the exchange to end, and the caller learns nothing of the outcome.
boost::asio::awaitable<void> ServerLink::logout(std::string accountToken) const {
  // Whatever the server says or whether it is reachable, signing out goes on.
  auto ignored = co_await send("POST", "/v0/auth/logout", std::nullopt, std::move(accountToken));
  (void)ignored;
}

// Fetches a nonce for the Mac with neither body nor token. renew() has a field for it next to the
// signature.
LinkTask<std::string> ServerLink::challenge(std::string macID) const {
  auto reply = co_await request("POST", "/v0/macs/" + escapedMacID(macID) + "/challenge", std::nullopt, std::nullopt);
  if (!reply) co_return std::unexpected(reply.error());
  auto object = replyObject(*reply, {"nonce"});
  if (!object) co_return std::unexpected(object.error());
  co_return (*object)["nonce"].get<std::string>();
}

// Sends no token: the nonce and signature in the body stand in its place. The new token is only
// returned, so the caller must replace the old one itself.
LinkTask<std::string> ServerLink::renew(std::string macID, RenewalBody body) const {
  Ordered o = Ordered::object();
  o["nonce"] = body.nonce;
  o["signature"] = body.signature;
  putOptional(o, "hardwareID", body.hardwareID);
  auto text = compact(o);
  if (!text) co_return std::unexpected(text.error());
  auto reply = co_await request("POST", "/v0/macs/" + escapedMacID(macID) + "/renew", std::move(*text), std::nullopt);
  if (!reply) co_return std::unexpected(reply.error());
  auto object = replyObject(*reply, {"macToken"});
  if (!object) co_return std::unexpected(object.error());
  co_return (*object)["macToken"].get<std::string>();
}

LinkTask<TicketKeyList> ServerLink::ticketKeys() const {
  auto reply = co_await request("GET", "/v0/keys/ticket", std::nullopt, std::nullopt);
  if (!reply) co_return std::unexpected(reply.error());
  auto list = TicketKeyList::parse(bytesOf(*reply));
  // A list that does not parse is refused as a whole, and the error does not say why.
  if (!list) co_return std::unexpected(ServerLinkError::of(Kind::decoding, "ticket-key list refused"));
  co_return std::move(*list);
}

LinkTask<NetworkSettings> ServerLink::networkSettings(std::string macToken) const {
  auto reply = co_await request("GET", "/v0/net", std::nullopt, macToken);
  // Only a 404 leads to the second path; any other failure, such as a 401 or a lost connection, is
  // returned as it is. The token is copied into the first call, not moved, because this one may
  // need it again.
  if (!reply && reply.error().isHttp(404)) reply = co_await request("GET", "/v0/rtc/ice", std::nullopt, macToken);
  if (!reply) co_return std::unexpected(reply.error());
  auto settings = NetworkSettings::decode(bytesOf(*reply));
  // Decoding errors of either reply become link errors here, keeping the description of the key
  // that failed.
  if (!settings) co_return std::unexpected(ServerLinkError::of(Kind::decoding, settings.error().describe()));
  co_return std::move(*settings);
}

}  // namespace halvern::halvern_host::server
