/*
 * Keeps one Mac's approved devices, along with unapproved ones that were seen, recent removals and
 * statements already used. A device enters through add, or through apply when an approved app
 * device has signed a statement for it; both end in appendDevice. A removal leaves a tombstone,
 * which apply consults so that an older statement cannot bring the device back. Adding, removing
 * and renaming raise listSeq, while touch, recordObserved and prune leave it alone.
 */
#include "admission/TrustedDeviceStore.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "admission/detail/Nfc.hpp"
#include "trust-crypto/Base64URL.hpp"
#include "trust-crypto/ConstantTime.hpp"
#include "trust-crypto/Hex.hpp"
#include "trust-crypto/TextField.hpp"

namespace halvern::admission {

using trust_crypto::TrustAddedBy;
using trust_crypto::TrustIdentity;
using trust_crypto::TrustList;
using trust_crypto::TrustStatement;
using viewer_protocol::BrowserFamily;
using viewer_protocol::DeviceDescriptor;
using viewer_protocol::DeviceKind;
using viewer_protocol::DevicePlatform;

namespace {

// Drops any fraction and checks no range, so the product must fit WallMicros.
constexpr WallMicros micros(double seconds) { return static_cast<WallMicros>(seconds * 1e6); }

// `now - span` and `now + span` without wrapping at the ends of the range.
WallMicros minusSaturated(WallMicros now, WallMicros span) {
  // Comparing with min + span avoids the overflow that computing now - span first could cause;
  // this needs a span that is not negative.
  return now < std::numeric_limits<WallMicros>::min() + span ? std::numeric_limits<WallMicros>::min() : now - span;
}
WallMicros plusSaturated(WallMicros now, WallMicros span) {
  return now > std::numeric_limits<WallMicros>::max() - span ? std::numeric_limits<WallMicros>::max() : now + span;
}

// The composed label when it meets the trust list's label rules.
std::optional<std::string> acceptableLabel(std::string_view label) {
  // Composing comes first because it can change the byte length, and the limit applies to the text
  // that is stored.
  auto composed = detail::toNfc(label);
  if (!composed) return std::nullopt;
  if (!trust_crypto::checkTextField(*composed, TrustList::maxLabelBytes, "label")) return std::nullopt;
  return composed;
}

// Keeps the maxRemembered entries with the latest times, where `time` names the field to compare.
// A list within the limit keeps its order; a longer one is left sorted, with equal times in their
// earlier order.
template <typename T, typename Time>
void capOldestFirst(std::vector<T>& items, Time T::*time) {
  if (static_cast<int64_t>(items.size()) <= TrustedDeviceStore::maxRemembered) return;
  std::stable_sort(items.begin(), items.end(), [time](const T& a, const T& b) { return a.*time < b.*time; });
  items.erase(items.begin(), items.end() - TrustedDeviceStore::maxRemembered);
}

}  // namespace

TrustedDeviceStore::TrustedDeviceStore(std::string accountID, std::string macID, std::string hostID,
                                       viewer_protocol::TrustMode mode, DevicePrompt devicePrompt)
    : accountID(std::move(accountID)),
      macID(std::move(macID)),
      hostID(std::move(hostID)),
      mode(mode),
      devicePrompt(devicePrompt) {}

trust_crypto::TrustResult<TrustIdentity> TrustedDeviceStore::Device::trustIdentity() const {
  return TrustIdentity::fromBase64URL(kind, identity);
}

TrustedDeviceStore TrustedDeviceStore::reconcile(const std::optional<TrustedDeviceStore>& stored,
                                                 std::string accountID, std::string macID, std::string hostID,
                                                 viewer_protocol::TrustMode newMode) {
  // A store belongs to one account and one host, so a change of either starts an empty one. A
  // different macID alone does not: the devices are kept and the new macID is taken over.
  if (!stored || stored->accountID != accountID || stored->hostID != hostID) {
    return TrustedDeviceStore(std::move(accountID), std::move(macID), std::move(hostID), newMode,
                              DevicePrompt::notNeeded);
  }
  // The stored mode and devicePrompt are kept; newMode counts only for a fresh store.
  TrustedDeviceStore kept = *stored;
  kept.macID = std::move(macID);
  return kept;
}

// The pointer leads into `devices`, so it must not be used after the list changes.
const TrustedDeviceStore::Device* TrustedDeviceStore::device(std::string_view id) const {
  for (const auto& d : devices) {
    if (d.id == id) return &d;
  }
  return nullptr;
}

const TrustedDeviceStore::Device* TrustedDeviceStore::device(const TrustIdentity& identity) const {
  const std::string id = identity.deviceIDHex();
  const std::string text = identity.base64URL();
  for (const auto& d : devices) {
    // The id alone does not prove approval: kind and full identity text must match too, so a
    // different identity with the same id stays unapproved.
    if (d.id == id && d.kind == identity.kind() && d.identity == text) return &d;
  }
  return nullptr;
}

TrustSubject TrustedDeviceStore::subject(const std::optional<TrustIdentity>& identity) const {
  if (!identity) return TrustSubject::unknown();
  if (device(*identity)) return TrustSubject::approved(*identity);
  return TrustSubject::unapproved(*identity);
}

// Makes no checks itself: callers must already have ruled out a duplicate, a full list and a bad
// label. An app device without an explicit canApprove may approve others; for other kinds the flag
// ends up false whatever was asked.
void TrustedDeviceStore::appendDevice(const TrustIdentity& identity, const DeviceDescriptor& descriptor,
                                      std::string label, TrustAddedBy addedBy, std::optional<std::string> voucher,
                                      std::optional<bool> canApprove, WallMicros now) {
  Device d;
  d.id = identity.deviceIDHex();
  d.kind = identity.kind();
  d.identity = identity.base64URL();
  d.device = descriptor;
  d.label = std::move(label);
  d.addedAt = now;
  d.addedBy = addedBy;
  d.voucher = std::move(voucher);
  // Only an app device may ever approve others.
  d.canApprove = identity.kind() == DeviceKind::app && canApprove.value_or(true);
  // An approved device no longer belongs among the observed ones. This must run before d is moved
  // into the list, as it reads d.id.
  std::erase_if(observed, [&](const Observed& o) { return o.id == d.id; });
  devices.push_back(std::move(d));
  ++listSeq;
}

TrustedDeviceStore::AddResult TrustedDeviceStore::add(const TrustIdentity& identity, const DeviceDescriptor& descriptor,
                                                      std::string_view label, TrustAddedBy addedBy,
                                                      std::optional<std::string> voucher,
                                                      std::optional<bool> canApprove, WallMicros now) {
  // The order decides the answer: a known device reports duplicate even when the list is full or
  // the label is bad, and its entry stays unchanged.
  if (device(identity)) return AddResult::duplicate;
  if (isFull()) return AddResult::full;
  auto composed = acceptableLabel(label);
  if (!composed) return AddResult::invalidLabel;
  appendDevice(identity, descriptor, std::move(*composed), addedBy, std::move(voucher), canApprove, now);
  return AddResult::added;
}

TrustedDeviceStore::RemoveResult TrustedDeviceStore::remove(std::string_view id, WallMicros now) {
  if (!device(id)) return RemoveResult::unknown;
  std::erase_if(devices, [&](const Device& d) { return d.id == id; });
  std::erase_if(tombstones, [&](const Tombstone& t) { return t.id == id; });
  tombstones.push_back(Tombstone{std::string(id), now});
  // Pruning after the push lets the cap count the new tombstone too.
  prune(now);
  ++listSeq;
  return RemoveResult::removed;
}

// Drops what has aged out, then caps both lists. A tombstone exactly rememberFor old and a
// statement whose `until` equals now are both still kept.
void TrustedDeviceStore::prune(WallMicros now) {
  const WallMicros oldest = minusSaturated(now, micros(rememberFor));
  std::erase_if(tombstones, [&](const Tombstone& t) { return t.removedAt < oldest; });
  std::erase_if(seenStatements, [&](const SeenStatement& s) { return s.until < now; });
  capOldestFirst(tombstones, &Tombstone::removedAt);
  capOldestFirst(seenStatements, &SeenStatement::until);
}

// An unknown id or an unacceptable label returns false and changes nothing. Setting the same label
// again still counts as a change and raises listSeq.
bool TrustedDeviceStore::rename(std::string_view id, std::string_view label) {
  auto composed = detail::toNfc(label);
  auto it = std::find_if(devices.begin(), devices.end(), [&](const Device& d) { return d.id == id; });
  if (it == devices.end()) return false;
  if (!composed || !trust_crypto::checkTextField(*composed, TrustList::maxLabelBytes, "label")) return false;
  it->label = std::move(*composed);
  ++listSeq;
  return true;
}

// Does nothing when the identity is not in the list.
void TrustedDeviceStore::touch(const TrustIdentity& identity, WallMicros now) {
  const std::string id = identity.deviceIDHex();
  const std::string text = identity.base64URL();
  for (auto& d : devices) {
    if (d.id == id && d.identity == text) {
      d.lastUsedAt = now;
      return;
    }
  }
}

void TrustedDeviceStore::recordObserved(const TrustIdentity& identity, const std::optional<DeviceDescriptor>& descriptor,
                                        WallMicros now) {
  if (device(identity)) return;
  const std::string id = identity.deviceIDHex();
  const std::string text = identity.base64URL();
  for (auto& o : observed) {
    if (o.id == id && o.identity == text) {
      o.lastSeenAt = now;
      // Stays at the maximum, since signed overflow would be undefined.
      if (o.sessions < std::numeric_limits<int64_t>::max()) ++o.sessions;
      // A sighting without a descriptor keeps the one recorded earlier.
      if (descriptor) o.device = *descriptor;
      return;
    }
  }
  const bool wasFull = static_cast<int64_t>(observed.size()) >= maxObserved;
  // Without a descriptor only the kind is known, so the platform becomes other, and a browser
  // family is filled in for browsers alone.
  DeviceDescriptor d = descriptor.value_or(DeviceDescriptor{
      identity.kind(), DevicePlatform::other,
      identity.kind() == DeviceKind::browser ? std::optional(BrowserFamily::other) : std::nullopt, std::nullopt});
  observed.push_back(Observed{id, identity.kind(), text, std::move(d), now, now, 1});
  // The list briefly holds one entry too many; sorting by latest sighting and cutting the tail
  // drops the one seen longest ago. On equal times the entry further back in the list goes.
  if (wasFull) {
    std::stable_sort(observed.begin(), observed.end(),
                     [](const Observed& a, const Observed& b) { return a.lastSeenAt > b.lastSeenAt; });
    observed.resize(static_cast<size_t>(maxObserved));
  }
}

TrustedDeviceStore::StatementResult TrustedDeviceStore::apply(base::ByteView statementBytes,
                                                              WallMicros now) {
  auto statement = TrustStatement::decode(statementBytes);
  if (!statement) return StatementResult::rejected(StatementRejection::malformed);
  return apply(*statement, now);
}

// The steps run in order and the first one that fails decides the answer. Steps 1 to 4 change
// nothing; from step 5 on even a rejected statement may have pruned the store. Only an applied
// statement raises listSeq.
TrustedDeviceStore::StatementResult TrustedDeviceStore::apply(const TrustStatement& statement, WallMicros now) {
  // 1. Mac and host.
  const auto hostBytes = trust_crypto::Hex::decode(hostID);
  // A stored hostID that is not valid hex matches no statement and also ends as wrongMac.
  if (statement.macID() != macID || !hostBytes || !trust_crypto::ConstantTime::equal(*hostBytes, statement.hostID())) {
    return StatementResult::rejected(StatementRejection::wrongMac);
  }
  // 2. A trusted app device that may approve, holding the signer's key.
  const Device* signer = nullptr;
  for (const auto& d : devices) {
    if (d.kind != DeviceKind::app || !d.canApprove) continue;
    // The stored text is decoded so that raw key bytes are compared; an entry that does not decode
    // is passed over.
    auto key = trust_crypto::Base64URL::decode(d.identity);
    if (key && *key == statement.signer()) {
      signer = &d;
      break;
    }
  }
  if (!signer) return StatementResult::rejected(StatementRejection::signer);
  // 3. Signature.
  if (!statement.hasValidSignature()) return StatementResult::rejected(StatementRejection::signature);
  // 4. Issue time, both ends included. An iat past the microsecond range is
  // far in the future and therefore stale.
  if (statement.iat() > static_cast<uint64_t>(std::numeric_limits<WallMicros>::max() / kMicrosPerSecond)) {
    return StatementResult::rejected(StatementRejection::stale);
  }
  // Cannot overflow, because the check above limits iat to what fits after the multiplication.
  const WallMicros issued = static_cast<WallMicros>(statement.iat()) * kMicrosPerSecond;
  if (issued < minusSaturated(now, micros(statementMaxAge)) || issued > plusSaturated(now, micros(statementMaxAhead))) {
    return StatementResult::rejected(StatementRejection::stale);
  }
  const std::string voucher = signer->id;  // copied: pruning and adding below may move devices

  // 5. Every statement that got this far prunes, whatever follows.
  prune(now);
  // 6. Replay.
  const std::string statementID = statement.id();
  // This must come before the duplicate check: a statement used once then reports replay, even
  // though its device is now in the list.
  for (const auto& s : seenStatements) {
    if (s.id == statementID) return StatementResult::rejected(StatementRejection::replay);
  }
  // 7. A removal at or after the issue time wins over the statement.
  const std::string newID = statement.identity().deviceIDHex();
  for (const auto& t : tombstones) {
    // iat has whole seconds, so a statement with iat 100 counts as issued at the start of second
    // 100. A removal 0.4 s into that second beats it, even if the statement was made later in the
    // same second.
    if (t.id == newID && t.removedAt >= issued) return StatementResult::rejected(StatementRejection::stale);
  }
  const WallMicros rememberUntil = plusSaturated(now, micros(rememberFor));
  // 8. Already trusted.
  if (device(statement.identity())) {
    // Remembered although nothing was added, so a second arrival is a replay and cannot add the
    // device should it be removed meanwhile.
    seenStatements.push_back(SeenStatement{statementID, rememberUntil});
    return StatementResult::duplicate();
  }
  // 9. No room: not remembered, so the same statement may succeed later.
  if (isFull()) return StatementResult::rejected(StatementRejection::full);
  // 10. Addition.
  seenStatements.push_back(SeenStatement{statementID, rememberUntil});
  // The label starts empty and the signer's id is kept as voucher. With no canApprove given, a
  // newly added app device may approve others in turn.
  appendDevice(statement.identity(), statement.device(), std::string(), TrustAddedBy::device, voucher, std::nullopt,
               now);
  return StatementResult::applied();
}

trust_crypto::TrustResult<std::vector<TrustList::Entry>> TrustedDeviceStore::listEntries() const {
  std::vector<TrustList::Entry> entries;
  entries.reserve(devices.size());
  for (const auto& d : devices) {
    auto identity = d.trustIdentity();
    // One unreadable identity fails the whole call, so the caller gets no list that silently lacks
    // a device.
    if (!identity) return std::unexpected(identity.error());
    // The entry takes unsigned seconds, so a negative time becomes 0 instead of wrapping to a huge
    // value.
    const WallMicros seconds = d.addedAt < 0 ? 0 : d.addedAt / kMicrosPerSecond;
    std::optional<base::Bytes> voucher;
    if (d.voucher) {
      auto bytes = trust_crypto::Hex::decode(*d.voucher);
      // A voucher that is not hex for exactly 8 bytes is left out, while the device itself stays
      // in the list.
      if (bytes && bytes->size() == 8) voucher = std::move(*bytes);
    }
    entries.push_back(TrustList::Entry::make(d.device, std::move(*identity), d.label, static_cast<uint64_t>(seconds),
                                             d.addedBy, std::move(voucher), d.canApprove));
  }
  return entries;
}

}  // namespace halvern::admission
