#pragma once

#include <cstdint>

#include "base/SocketAddress.hpp"
#include "browser-webrtc/src/stun/TransactionId.hpp"

namespace halvern::browser_webrtc::turn {

// What a pending request asks for.
struct TxnKind {
  enum class Tag : uint8_t { Allocate, Refresh, CreatePermission, ChannelBind };
  Tag tag = Tag::Allocate;
  uint32_t lifetime = 0;  // Refresh: seconds requested; 0 deallocates
  base::IpAddress ip;           // CreatePermission
  base::SocketAddress peer;     // ChannelBind
  uint16_t number = 0;    // ChannelBind

  [[nodiscard]] static TxnKind allocate() { return TxnKind{}; }
  [[nodiscard]] static TxnKind refresh(uint32_t lifetime) { return TxnKind{Tag::Refresh, lifetime, {}, {}, 0}; }
  [[nodiscard]] static TxnKind createPermission(const base::IpAddress& ip) {
    return TxnKind{Tag::CreatePermission, 0, ip, {}, 0};
  }
  [[nodiscard]] static TxnKind channelBind(const base::SocketAddress& peer, uint16_t number) {
    return TxnKind{Tag::ChannelBind, 0, {}, peer, number};
  }

  // Requests that ask for the same thing (the duplicate check of queuing):
  // any two Allocates; Refreshes of one lifetime; CreatePermissions for one
  // IP; ChannelBinds of one peer and number.
  [[nodiscard]] bool sameRequest(const TxnKind& other) const {
    if (tag != other.tag) return false;
    switch (tag) {
      case Tag::Allocate: return true;
      case Tag::Refresh: return lifetime == other.lifetime;
      case Tag::CreatePermission: return ip == other.ip;
      case Tag::ChannelBind: return peer == other.peer && number == other.number;
    }
    return false;
  }
};

// One request in flight. Retransmissions are rebuilt from it with the same id.
struct Txn {
  uint64_t nextSend = 0;  // µs: when it is sent again, or given up
  stun::TransactionId id{};
  TxnKind kind;
  bool authenticated = false;  // carries USERNAME, REALM, NONCE and MESSAGE-INTEGRITY
  uint8_t sends = 0;           // 0 to 6
  uint8_t authRetries = 0;     // re-issues after 401/438, 0 to 3
};

struct Permission {
  base::IpAddress ip;
  uint64_t refreshAt = 0;  // µs
  uint64_t lastUsed = 0;   // µs
  bool installed = false;  // a CreatePermission succeeded
  bool pending = false;    // a CreatePermission is in flight
};

struct Channel {
  base::SocketAddress peer;
  uint16_t number = 0;
  uint64_t refreshAt = 0;  // µs
  uint64_t lastUsed = 0;   // µs
  bool bound = false;      // the ChannelBind succeeded
  bool pending = false;
};

}  // namespace halvern::browser_webrtc::turn
