#pragma once

// The relay protocol's types live with the transport, whose relay client
// speaks it too; the server names them here.
#include "peer-link/detail/RelayFrame.hpp"
#include "peer-link/detail/RelayFrameReader.hpp"
#include "peer-link/detail/RelayProbe.hpp"

namespace halvern::peer_link::relay {

using detail::decodeRelayFrame;
using detail::describe;
using detail::encodeRelayFrame;
using detail::kRelayChallengeSize;
using detail::kRelayFrameHeaderSize;
using detail::kRelayKeySize;
using detail::kRelayPingSize;
using detail::kRelaySignatureSize;
using detail::RelayFrame;
using detail::RelayFrameError;
using detail::RelayFrameReader;
using detail::RelayFrameType;
using detail::RelayKey;
using detail::RelayProbe;
using detail::relayProofMessage;

}  // namespace halvern::peer_link::relay
