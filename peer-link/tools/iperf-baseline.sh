#!/usr/bin/env bash
# iperf3 on the same loopback, for comparison with bench/peer-link: UDP at
# 50 Mbit/s with 1200-byte datagrams handed over every 0.5 ms and every 4 ms
# (iperf3's pacing timer, the cadences peer_link_bench uses), UDP unpaced,
# and TCP, 3 s each. Prints throughput and the CPU use iperf3 reports for
# each side. peer_link_bench runs the paced cases itself as its anchor.
# Usage: peer-link/tools/iperf-baseline.sh [port]
set -euo pipefail
port=${1:-52011}
iperf3 -s -1 -p "$port" -B 127.0.0.1 >/dev/null 2>&1 &
trap 'kill $! 2>/dev/null || true' EXIT
run() {
  local name=$1; shift
  # The server serves one test per start (-1); restart it for each run.
  sleep 0.3
  iperf3 -c 127.0.0.1 -p "$port" -t 3 -J "$@" > /tmp/iperf-$$.json
  python3 - "$name" /tmp/iperf-$$.json <<'PY'
import json, sys
name, path = sys.argv[1], sys.argv[2]
r = json.load(open(path))
end = r["end"]
s = end.get("sum_received") or end.get("sum")
cpu = end["cpu_utilization_percent"]
print(f"{name}: {s['bits_per_second']/1e6:.1f} Mbit/s received, "
      f"sender cpu {cpu['host_total']:.1f} %, receiver cpu {cpu['remote_total']:.1f} %"
      + (f", loss {s.get('lost_percent', 0):.2f} %" if 'lost_percent' in s else ""))
PY
  iperf3 -s -1 -p "$port" -B 127.0.0.1 >/dev/null 2>&1 &
}
run "udp 50 Mbit/s, 1200-byte datagrams, every 0.5 ms" -u -b 50M -l 1200 --pacing-timer 500
run "udp 50 Mbit/s, 1200-byte datagrams, every 4 ms" -u -b 50M -l 1200 --pacing-timer 4000
run "udp unpaced, 1200-byte datagrams" -u -b 0 -l 1200
run "tcp" 
rm -f /tmp/iperf-$$.json
