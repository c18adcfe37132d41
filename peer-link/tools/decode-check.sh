#!/usr/bin/env bash
# Checks that a standard decoder reads our QUIC: captures one exchange
# between two peer_link_peer processes on loopback with tshark, lets it
# decrypt with the TLS keys GnuTLS writes to $SSLKEYLOGFILE, and checks that
# the handshake carries the ALPN "halvern/1" and the traffic DATAGRAM frames.
# Needs capture rights on lo (root or the wireshark group).
# Usage: peer-link/tools/decode-check.sh <build folder> [port]
set -euo pipefail
build=${1:?build folder, e.g. build/peerlink}
port=${2:-52012}
peer="$build/peer-link/peer_link_peer"
work=$(mktemp -d)
trap 'kill $capture $server 2>/dev/null || true; rm -rf "$work"' EXIT
export SSLKEYLOGFILE="$work/keys.log"

tshark -q -i lo -f "udp port $port" -w "$work/capture.pcapng" 2>"$work/tshark.log" &
capture=$!
# Wait until the capture runs.
for _ in $(seq 100); do grep -q Capturing "$work/tshark.log" 2>/dev/null && break; sleep 0.1; done

# The server ends when its standard input, a pipe we hold open, closes.
mkfifo "$work/in"
"$peer" --bind "127.0.0.1:$port" < "$work/in" > "$work/server.out" &
server=$!
exec 3> "$work/in"
for _ in $(seq 100); do grep -q READY "$work/server.out" 2>/dev/null && break; sleep 0.1; done
id=$(awk '/READY/ {print $3}' "$work/server.out")
"$peer" --connect "127.0.0.1:$port" --id "$id" </dev/null | tee "$work/client.out"
sleep 0.5
kill $server $capture
wait $capture 2>/dev/null || true

decoded=$(tshark -r "$work/capture.pcapng" -o "tls.keylog_file:$SSLKEYLOGFILE" \
  -Y quic -T fields -e tls.handshake.extensions_alpn_str -e quic.frame_type 2>/dev/null)
status=0
if grep -q "halvern/1" <<<"$decoded"; then echo "ok: ALPN halvern/1 decoded"; else echo "FAIL: no ALPN halvern/1"; status=1; fi
# DATAGRAM frames are types 0x30 and 0x31 (48, 49).
if grep -qE '(^|[,[:space:]])(48|49)([,[:space:]]|$)' <<<"$decoded"; then
  echo "ok: DATAGRAM frames decoded"
else
  echo "FAIL: no DATAGRAM frame decoded"; status=1
fi
grep -q "ECHO datagram over halvern/1 | ping" "$work/client.out" || { echo "FAIL: no echo"; status=1; }
exit $status
