// The JSON form of the trusted-device store and its records.

#include <algorithm>

#include "admission/TrustedDeviceStore.hpp"
#include "viewer-protocol/WireEnum.hpp"

namespace halvern::admission {

using base::Json;
using base::JsonError;
using base::JsonObject;
using base::JsonResult;
using trust_crypto::TrustAddedBy;
using viewer_protocol::DeviceDescriptor;
using viewer_protocol::DeviceKind;
using viewer_protocol::TrustMode;

// Unwraps a JsonResult into `out`, or returns its error from the caller.
#define HV_READ(out, expr)                                   \
  auto out##Read = (expr);                                   \
  if (!out##Read) return std::unexpected(out##Read.error()); \
  auto out = std::move(*out##Read)

namespace {

// A date the text form cannot hold (before year 0000 or after 9999) makes
// the whole document unwritable rather than wrong.
JsonResult<Json> dateJson(WallMicros time) {
  auto text = IsoDate::format(time);
  if (!text) return std::unexpected(JsonError{JsonError::Kind::unwritable, {}, "date outside the years 0000 to 9999"});
  return Json(std::move(*text));
}

// Reads a date that must be present. A missing key keeps the reader's own error, while text that
// IsoDate cannot parse is reported as corrupted under the same key.
JsonResult<WallMicros> readDate(const JsonObject& object, std::string_view key) {
  auto text = object.required<std::string>(key);
  if (!text) return std::unexpected(text.error());
  auto time = IsoDate::parse(*text);
  if (!time) return std::unexpected(JsonError::corrupted(key, "date"));
  return *time;
}

// The outer result says whether reading worked and the inner optional whether a date was there, so
// an absent key is a success holding no value. Text that is present but does not parse still
// fails, so a broken date is not taken for a missing one.
JsonResult<std::optional<WallMicros>> readOptionalDate(const JsonObject& object, std::string_view key) {
  auto text = object.optional<std::string>(key);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::optional<WallMicros>{};
  auto time = IsoDate::parse(**text);
  if (!time) return std::unexpected(JsonError::corrupted(key, "date"));
  return std::optional<WallMicros>(*time);
}

// Goes through the text form and refuses a word it does not know instead of picking a default.
JsonResult<TrustAddedBy> readAddedBy(const JsonObject& object) {
  HV_READ(text, object.required<std::string>("addedBy"));
  auto value = trust_crypto::trustAddedByFromRawText(text);
  if (!value) return std::unexpected(JsonError::corrupted("addedBy", "unknown value"));
  return *value;
}

// Turns records into a JSON array in vector order and stops at the first one that cannot be
// written, so no partial list is returned. An empty vector still yields an array, which decode()
// needs because it reads each list as a required key.
template <typename T>
JsonResult<Json> listJson(const std::vector<T>& items) {
  Json out = Json::array();
  for (const auto& item : items) {
    auto j = item.toJson();
    if (!j) return std::unexpected(j.error());
    out.push_back(std::move(*j));
  }
  return out;
}

}  // namespace

// These words are the stored form, so changing one makes documents already written with it fail in
// decode(). The return after the switch serves only a value outside the enumerators.
std::string_view rawText(TrustedDeviceStore::DevicePrompt v) {
  switch (v) {
    case TrustedDeviceStore::DevicePrompt::pending: return "pending";
    case TrustedDeviceStore::DevicePrompt::answered: return "answered";
    case TrustedDeviceStore::DevicePrompt::notNeeded: return "notNeeded";
  }
  return "notNeeded";
}

// Inverts rawText by trying each enumerator, which keeps the words in one place. The match is
// exact, so "Pending" gives no value. A new enumerator must also join this list, or encoded()
// would write a word that decode() then rejects.
std::optional<TrustedDeviceStore::DevicePrompt> devicePromptFromRawText(std::string_view text) {
  using P = TrustedDeviceStore::DevicePrompt;
  for (P p : {P::pending, P::answered, P::notNeeded}) {
    if (rawText(p) == text) return p;
  }
  return std::nullopt;
}

// "wrong_mac" is the one word that differs from its enumerator's spelling, so the names cannot
// stand in for these texts.
std::string_view rawText(TrustedDeviceStore::StatementRejection v) {
  using R = TrustedDeviceStore::StatementRejection;
  switch (v) {
    case R::malformed: return "malformed";
    case R::wrongMac: return "wrong_mac";
    case R::signer: return "signer";
    case R::signature: return "signature";
    case R::stale: return "stale";
    case R::replay: return "replay";
    case R::full: return "full";
  }
  return "malformed";
}

// An enumerator left off this list would have a text but no way back from it.
std::optional<TrustedDeviceStore::StatementRejection> statementRejectionFromRawText(std::string_view text) {
  using R = TrustedDeviceStore::StatementRejection;
  for (R r : {R::malformed, R::wrongMac, R::signer, R::signature, R::stale, R::replay, R::full}) {
    if (rawText(r) == text) return r;
  }
  return std::nullopt;
}

// --- Records ---

JsonResult<Json> TrustedDeviceStore::Device::toJson() const {
  Json j = Json::object();
  HV_READ(added, dateJson(addedAt));
  j["addedAt"] = std::move(added);
  j["addedBy"] = std::string(trust_crypto::rawText(addedBy));
  j["canApprove"] = canApprove;
  j["device"] = device.toJson();
  j["id"] = id;
  j["identity"] = identity;
  j["kind"] = viewer_protocol::toJson(kind);
  j["label"] = label;
  // The key is written only when there is a last use, and readOptionalDate turns its absence back
  // into an empty optional, so the value survives a round trip.
  if (lastUsedAt) {
    HV_READ(used, dateJson(*lastUsedAt));
    j["lastUsedAt"] = std::move(used);
  }
  base::putOptional(j, "voucher", voucher);
  return j;
}

// Each field is read into its own local and moved into the device only after all reads succeed, so
// the first bad key in this order decides the error. The identity is kept as text and not decoded
// here; trustIdentity() reports on that when asked.
JsonResult<TrustedDeviceStore::Device> TrustedDeviceStore::Device::fromJson(const Json& json) {
  HV_READ(o, JsonObject::of(json, "devices"));
  Device d;
  HV_READ(addedAt, readDate(o, "addedAt"));
  HV_READ(addedBy, readAddedBy(o));
  HV_READ(canApprove, o.required<bool>("canApprove"));
  HV_READ(device, o.required<DeviceDescriptor>("device"));
  HV_READ(id, o.required<std::string>("id"));
  HV_READ(identity, o.required<std::string>("identity"));
  HV_READ(kind, o.required<DeviceKind>("kind"));
  HV_READ(label, o.required<std::string>("label"));
  HV_READ(lastUsedAt, readOptionalDate(o, "lastUsedAt"));
  HV_READ(voucher, o.optional<std::string>("voucher"));
  d.id = std::move(id);
  d.kind = kind;
  d.identity = std::move(identity);
  d.device = std::move(device);
  d.label = std::move(label);
  d.addedAt = addedAt;
  d.addedBy = addedBy;
  d.voucher = std::move(voucher);
  d.canApprove = canApprove;
  d.lastUsedAt = lastUsedAt;
  return d;
}

JsonResult<Json> TrustedDeviceStore::Observed::toJson() const {
  HV_READ(first, dateJson(firstSeenAt));
  HV_READ(last, dateJson(lastSeenAt));
  Json j = Json::object();
  j["device"] = device.toJson();
  j["firstSeenAt"] = std::move(first);
  j["id"] = id;
  j["identity"] = identity;
  j["kind"] = viewer_protocol::toJson(kind);
  j["lastSeenAt"] = std::move(last);
  j["sessions"] = sessions;
  return j;
}

JsonResult<TrustedDeviceStore::Observed> TrustedDeviceStore::Observed::fromJson(const Json& json) {
  HV_READ(o, JsonObject::of(json, "observed"));
  HV_READ(device, o.required<DeviceDescriptor>("device"));
  HV_READ(firstSeenAt, readDate(o, "firstSeenAt"));
  HV_READ(id, o.required<std::string>("id"));
  HV_READ(identity, o.required<std::string>("identity"));
  HV_READ(kind, o.required<DeviceKind>("kind"));
  HV_READ(lastSeenAt, readDate(o, "lastSeenAt"));
  HV_READ(sessions, o.required<int64_t>("sessions"));
  // Filled by position, so the order must follow the members as declared in the header.
  // firstSeenAt and lastSeenAt have the same type, and swapping them would still compile.
  return Observed{std::move(id), kind, std::move(identity), std::move(device), firstSeenAt, lastSeenAt, sessions};
}

JsonResult<Json> TrustedDeviceStore::Tombstone::toJson() const {
  HV_READ(removed, dateJson(removedAt));
  Json j = Json::object();
  j["id"] = id;
  j["removedAt"] = std::move(removed);
  return j;
}

JsonResult<TrustedDeviceStore::Tombstone> TrustedDeviceStore::Tombstone::fromJson(const Json& json) {
  HV_READ(o, JsonObject::of(json, "tombstones"));
  HV_READ(id, o.required<std::string>("id"));
  // Required because prune() judges a tombstone's age by this date.
  HV_READ(removedAt, readDate(o, "removedAt"));
  return Tombstone{std::move(id), removedAt};
}

JsonResult<Json> TrustedDeviceStore::SeenStatement::toJson() const {
  HV_READ(u, dateJson(until));
  Json j = Json::object();
  j["id"] = id;
  j["until"] = std::move(u);
  return j;
}

JsonResult<TrustedDeviceStore::SeenStatement> TrustedDeviceStore::SeenStatement::fromJson(const Json& json) {
  HV_READ(o, JsonObject::of(json, "seenStatements"));
  HV_READ(id, o.required<std::string>("id"));
  // The time after which prune() may forget the statement; an entry without it is refused.
  HV_READ(until, readDate(o, "until"));
  return SeenStatement{std::move(id), until};
}

// --- Store ---

JsonResult<base::Bytes> TrustedDeviceStore::encoded() const {
  // The lists go first because each can fail on a record's date; the object is put together only
  // once all four have succeeded.
  HV_READ(deviceList, listJson(devices));
  HV_READ(observedList, listJson(observed));
  HV_READ(seenList, listJson(seenStatements));
  HV_READ(tombstoneList, listJson(tombstones));
  Json j = Json::object();
  j["accountID"] = accountID;
  j["devicePrompt"] = std::string(rawText(devicePrompt));
  j["devices"] = std::move(deviceList);
  j["hostID"] = hostID;
  j["listSeq"] = listSeq;
  j["macID"] = macID;
  j["mode"] = viewer_protocol::toJson(mode);
  j["observed"] = std::move(observedList);
  j["seenStatements"] = std::move(seenList);
  j["tombstones"] = std::move(tombstoneList);
  j["v"] = v;
  // The second place to fail: text that is not UTF-8, in this object or in a record inside it, is
  // found here and not while the records were built.
  auto text = base::writeJson(j);
  if (!text) return std::unexpected(text.error());
  return base::Bytes(text->begin(), text->end());
}

std::expected<TrustedDeviceStore, TrustedDeviceStore::DecodeError> TrustedDeviceStore::decode(
    base::ByteView bytes) {
  // Wraps the JSON reader's error in the DecodeError variant, so a caller can tell unreadable JSON
  // from an unsupported version.
  auto fail = [](JsonError e) { return std::unexpected(DecodeError(std::move(e))); };
  auto parsed = base::parseJson(bytes);
  if (!parsed) return fail(parsed.error());
  auto object = JsonObject::of(*parsed);
  if (!object) return fail(object.error());
  const JsonObject& o = *object;

  // Read first but compared last: a document with "v" 2 and no "hostID" reports the missing key,
  // not the version.
  auto version = o.required<int64_t>("v");
  if (!version) return fail(version.error());
  auto accountID = o.required<std::string>("accountID");
  if (!accountID) return fail(accountID.error());
  auto macID = o.required<std::string>("macID");
  if (!macID) return fail(macID.error());
  auto hostID = o.required<std::string>("hostID");
  if (!hostID) return fail(hostID.error());
  auto mode = o.required<TrustMode>("mode");
  if (!mode) return fail(mode.error());
  auto devices = o.required<std::vector<Device>>("devices");
  if (!devices) return fail(devices.error());
  auto observed = o.required<std::vector<Observed>>("observed");
  if (!observed) return fail(observed.error());
  auto tombstones = o.required<std::vector<Tombstone>>("tombstones");
  if (!tombstones) return fail(tombstones.error());
  auto seen = o.required<std::vector<SeenStatement>>("seenStatements");
  if (!seen) return fail(seen.error());
  auto listSeq = o.required<uint64_t>("listSeq");
  if (!listSeq) return fail(listSeq.error());
  auto promptText = o.required<std::string>("devicePrompt");
  if (!promptText) return fail(promptText.error());
  // An unknown prompt word rejects the whole document; it is not mapped to notNeeded, although
  // rawText falls back that way for a stray value.
  auto prompt = devicePromptFromRawText(*promptText);
  if (!prompt) return fail(JsonError::corrupted("devicePrompt", "unknown value"));

  // The version is judged only once the whole object has been read.
  if (*version != schemaVersion) {
    // Clamping must come before the narrowing cast, which alone would wrap: 257 would be reported
    // as version 1, the supported one, and -1 as 255. Clamped, they become 255 and 0.
    const auto clamped = static_cast<uint8_t>(std::clamp<int64_t>(*version, 0, 255));
    return std::unexpected(DecodeError(trust_crypto::TrustFormatError::unsupportedVersion(clamped)));
  }

  // Reached only with every key read and the version matched, so a caller gets a full store or an
  // error, never a partly filled one. The lists are moved in as read, which keeps the stored
  // device order.
  TrustedDeviceStore store(std::move(*accountID), std::move(*macID), std::move(*hostID), *mode, *prompt);
  store.devices = std::move(*devices);
  store.observed = std::move(*observed);
  store.tombstones = std::move(*tombstones);
  store.seenStatements = std::move(*seen);
  store.listSeq = *listSeq;
  return store;
}

}  // namespace halvern::admission

#undef HV_READ
