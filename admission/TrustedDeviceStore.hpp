#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "admission/IsoDate.hpp"
#include "admission/TrustSubject.hpp"
#include "base/Json.hpp"
#include "trust-crypto/TrustAddedBy.hpp"
#include "trust-crypto/TrustFormatError.hpp"
#include "trust-crypto/TrustIdentity.hpp"
#include "trust-crypto/TrustList.hpp"
#include "trust-crypto/TrustStatement.hpp"
#include "viewer-protocol/DeviceDescriptor.hpp"
#include "viewer-protocol/DeviceKind.hpp"
#include "viewer-protocol/TrustMode.hpp"

namespace halvern::admission {

// The host's record of viewer devices: trusted devices, untrusted devices
// seen connecting, markers of removed devices and the ids of trust
// statements already taken in. A plain value with a fixed JSON form; every
// operation takes the current wall-clock time (`now`) from its caller and
// nothing here reads a clock, logs or touches a file.
struct TrustedDeviceStore {
  static constexpr int64_t schemaVersion = 1;
  static constexpr int64_t maxDevices = 32;
  static constexpr int64_t maxObserved = 32;
  static constexpr int64_t maxRemembered = 1024;  // tombstones, and separately remembered statements
  static constexpr double rememberFor = 2'678'400;       // seconds (31 days)
  static constexpr double statementMaxAge = 2'592'000;   // seconds (30 days)
  static constexpr double statementMaxAhead = 600;       // seconds

  enum class DevicePrompt : uint8_t { pending, answered, notNeeded };
  enum class AddResult : uint8_t {
    added,
    duplicate,
    full,
    // The label is not valid UTF-8, or after NFC composition is longer than
    // a trust list's label or holds a control character. Refused here so
    // that one bad label never stops later trust lists from being signed.
    invalidLabel,
  };
  enum class RemoveResult : uint8_t { removed, unknown };
  enum class StatementRejection : uint8_t { malformed, wrongMac, signer, signature, stale, replay, full };

  struct StatementResult {
    enum class Kind : uint8_t { rejected, applied, duplicate };
    Kind kind = Kind::applied;
    StatementRejection rejection = StatementRejection::malformed;  // meaningful only when rejected

    [[nodiscard]] static StatementResult rejected(StatementRejection r) { return {Kind::rejected, r}; }
    [[nodiscard]] static StatementResult applied() { return {Kind::applied, StatementRejection::malformed}; }
    [[nodiscard]] static StatementResult duplicate() { return {Kind::duplicate, StatementRejection::malformed}; }
    bool operator==(const StatementResult& o) const {
      return kind == o.kind && (kind != Kind::rejected || rejection == o.rejection);
    }
  };

  // A trusted device.
  struct Device {
    std::string id;        // the identity's device id, 16 lower-case hex digits
    viewer_protocol::DeviceKind kind = viewer_protocol::DeviceKind::app;
    std::string identity;  // the identity key as Base64URL without padding
    viewer_protocol::DeviceDescriptor device;
    std::string label;     // the owner's name for it; may be empty
    WallMicros addedAt = 0;
    trust_crypto::TrustAddedBy addedBy = trust_crypto::TrustAddedBy::atMac;
    std::optional<std::string> voucher;  // id of the device whose statement added this one
    bool canApprove = false;             // may sign trust statements; set true only for app devices
    std::optional<WallMicros> lastUsedAt;

    // invalidField("identity") when the text is not Base64URL; the identity's
    // own errors pass through.
    [[nodiscard]] trust_crypto::TrustResult<trust_crypto::TrustIdentity> trustIdentity() const;

    bool operator==(const Device&) const = default;
    [[nodiscard]] base::JsonResult<base::Json> toJson() const;
    [[nodiscard]] static base::JsonResult<Device> fromJson(const base::Json& json);
  };

  // An untrusted device that was seen connecting.
  struct Observed {
    std::string id;
    viewer_protocol::DeviceKind kind = viewer_protocol::DeviceKind::app;
    std::string identity;
    viewer_protocol::DeviceDescriptor device;
    WallMicros firstSeenAt = 0;
    WallMicros lastSeenAt = 0;
    int64_t sessions = 1;  // sightings, 1 at the first

    bool operator==(const Observed&) const = default;
    [[nodiscard]] base::JsonResult<base::Json> toJson() const;
    [[nodiscard]] static base::JsonResult<Observed> fromJson(const base::Json& json);
  };

  struct Tombstone {
    std::string id;  // the removed device's id
    WallMicros removedAt = 0;

    bool operator==(const Tombstone&) const = default;
    [[nodiscard]] base::JsonResult<base::Json> toJson() const;
    [[nodiscard]] static base::JsonResult<Tombstone> fromJson(const base::Json& json);
  };

  struct SeenStatement {
    std::string id;      // the statement's id, 32 lower-case hex digits
    WallMicros until = 0;  // may be dropped after this time

    bool operator==(const SeenStatement&) const = default;
    [[nodiscard]] base::JsonResult<base::Json> toJson() const;
    [[nodiscard]] static base::JsonResult<SeenStatement> fromJson(const base::Json& json);
  };

  // Why a stored document was not read: the JSON reader's error, or
  // TrustFormatError::unsupportedVersion with "v" clamped to 0…255.
  using DecodeError = std::variant<base::JsonError, trust_crypto::TrustFormatError>;

  int64_t v = schemaVersion;
  std::string accountID;
  std::string macID;
  std::string hostID;  // hex text; a statement must carry the same bytes
  viewer_protocol::TrustMode mode = viewer_protocol::TrustMode::observe;  // kept, not interpreted
  std::vector<Device> devices;                // in the order added
  std::vector<Observed> observed;
  std::vector<Tombstone> tombstones;
  std::vector<SeenStatement> seenStatements;
  uint64_t listSeq = 0;  // rises by one with each change of the trusted set
  DevicePrompt devicePrompt = DevicePrompt::notNeeded;

  TrustedDeviceStore(std::string accountID, std::string macID, std::string hostID, viewer_protocol::TrustMode mode,
                     DevicePrompt devicePrompt);

  bool operator==(const TrustedDeviceStore&) const = default;

  // --- JSON form ---

  // One compact object, keys sorted, "/" written as "\/", dates as
  // IsoDate, absent optionals left out. Fails (unwritable) only on text
  // that is not UTF-8 or a date outside the years 0000 to 9999.
  [[nodiscard]] base::JsonResult<base::Bytes> encoded() const;
  // Every store key required; limits are not enforced on reading.
  [[nodiscard]] static std::expected<TrustedDeviceStore, DecodeError> decode(base::ByteView bytes);

  // --- Operations ---

  // A fresh store unless the stored one belongs to the same account and host;
  // a kept store takes the new macID and keeps everything else.
  [[nodiscard]] static TrustedDeviceStore reconcile(const std::optional<TrustedDeviceStore>& stored,
                                                    std::string accountID, std::string macID, std::string hostID,
                                                    viewer_protocol::TrustMode newMode);

  // The first trusted device with this id (exact text), or null. The pointer
  // is valid until the store next changes.
  [[nodiscard]] const Device* device(std::string_view id) const;
  // The first trusted device whose id, kind and identity text all match the
  // identity, or null; valid until the store next changes.
  [[nodiscard]] const Device* device(const trust_crypto::TrustIdentity& identity) const;
  [[nodiscard]] TrustSubject subject(const std::optional<trust_crypto::TrustIdentity>& identity) const;
  [[nodiscard]] bool isFull() const { return static_cast<int64_t>(devices.size()) >= maxDevices; }

  // The label is composed to NFC and must then pass the trust list's label
  // rules; it is stored composed.
  AddResult add(const trust_crypto::TrustIdentity& identity, const viewer_protocol::DeviceDescriptor& device,
                std::string_view label, trust_crypto::TrustAddedBy addedBy, std::optional<std::string> voucher,
                std::optional<bool> canApprove, WallMicros now);
  // Removes every device with the id and leaves one tombstone for it.
  RemoveResult remove(std::string_view id, WallMicros now);
  // Drops tombstones older than rememberFor and remembered statements past
  // their time, then keeps at most maxRemembered of each, the latest.
  void prune(WallMicros now);
  // The same label rules as add; false for an unknown id or a refused label.
  bool rename(std::string_view id, std::string_view label);
  // Stamps the last use of the trusted device with this id and identity text.
  void touch(const trust_crypto::TrustIdentity& identity, WallMicros now);
  // Counts a sighting of an untrusted device; past maxObserved the least
  // recently seen are dropped.
  void recordObserved(const trust_crypto::TrustIdentity& identity,
                      const std::optional<viewer_protocol::DeviceDescriptor>& device, WallMicros now);
  // Takes in a trusted app device's signed statement that another device be
  // added. Checks, in order: this Mac and host, a signer that may approve, the
  // signature, the issue time, replay, a later removal, presence, room.
  StatementResult apply(base::ByteView statementBytes, WallMicros now);
  StatementResult apply(const trust_crypto::TrustStatement& statement, WallMicros now);

  // The trusted devices as trust-list entries, in list order; the first
  // device whose identity does not read ends the call.
  [[nodiscard]] trust_crypto::TrustResult<std::vector<trust_crypto::TrustList::Entry>> listEntries() const;

 private:
  void appendDevice(const trust_crypto::TrustIdentity& identity, const viewer_protocol::DeviceDescriptor& device,
                    std::string label, trust_crypto::TrustAddedBy addedBy, std::optional<std::string> voucher,
                    std::optional<bool> canApprove, WallMicros now);
};

[[nodiscard]] std::string_view rawText(TrustedDeviceStore::DevicePrompt v);
[[nodiscard]] std::optional<TrustedDeviceStore::DevicePrompt> devicePromptFromRawText(std::string_view text);
// "malformed", "wrong_mac", "signer", "signature", "stale", "replay", "full".
[[nodiscard]] std::string_view rawText(TrustedDeviceStore::StatementRejection v);
[[nodiscard]] std::optional<TrustedDeviceStore::StatementRejection> statementRejectionFromRawText(
    std::string_view text);

}  // namespace halvern::admission
