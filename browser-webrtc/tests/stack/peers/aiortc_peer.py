"""The offering side, played by aiortc: opens channels "v", "c" and "a" as a
browser does, sends messages of several sizes on each, expects them back
unchanged, then closes "a" and reports. Signalling is one JSON object per
line: the offer on stdout, the answer on stdin, then reports on stdout.

Usage: aiortc_peer.py MODE, MODE one of
  echo          all of the above
  passive       the offer says setup:passive, so the answerer is DTLS client
  fingerprint   one digit of the offered fingerprint is changed
  close         after the first echo, close the connection (close_notify)
  ipv6          echo, over ::1
  hold          echo, then keep the connection until a line arrives on stdin
"""
import asyncio
import json
import re
import sys

import aioice.ice
from aiortc import RTCConfiguration, RTCPeerConnection, RTCSessionDescription

# Loopback only: the test runs in a network namespace of its own.
LOOPBACK = "::1" if len(sys.argv) > 1 and sys.argv[1] == "ipv6" else "127.0.0.1"
aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: [LOOPBACK]

SIZES = [0, 1, 1100, 16384, 65536]


def report(**fields):
    print(json.dumps(fields), flush=True)


async def main(mode):
    pc = RTCPeerConnection(RTCConfiguration(iceServers=[]))
    channels = {
        "v": pc.createDataChannel("v", ordered=False, maxRetransmits=0),
        "c": pc.createDataChannel("c"),
        "a": pc.createDataChannel("a", ordered=False, maxRetransmits=0),
    }
    done = asyncio.get_running_loop().create_future()
    received = {label: [] for label in channels}

    @pc.on("connectionstatechange")
    def on_state():
        report(event="state", state=pc.connectionState)
        if pc.connectionState == "failed" and not done.done():
            done.set_result("failed")

    def expected(label):
        return [bytes([i % 251 for i in range(n)]) for n in SIZES]

    for label, channel in channels.items():

        # The reliable channel gets a burst; the unreliable ones one message
        # at a time, since a burst may overrun a socket buffer and what is
        # lost there is gone for good.
        def on_open(label=label, channel=channel):
            report(event="open", label=label)
            payloads = expected(label)
            for payload in payloads if channel.ordered else payloads[:1]:
                channel.send(payload)

        def on_message(message, label=label, channel=channel):
            received[label].append(message)
            if not channel.ordered and len(received[label]) < len(SIZES):
                channel.send(expected(label)[len(received[label])])
            if len(received[label]) == len(SIZES):
                ok = received[label] == expected(label)
                report(event="echo", label=label, ok=ok)
                if all(len(received[l]) == len(SIZES) for l in channels) and not done.done():
                    done.set_result("echoed")

        channel.on("open", on_open)
        channel.on("message", on_message)

    await pc.setLocalDescription(await pc.createOffer())
    sdp = pc.localDescription.sdp
    if mode == "passive":
        sdp = sdp.replace("a=setup:actpass", "a=setup:passive")
    if mode == "fingerprint":
        def flip(m):
            digits = m.group(2)
            first = "0" if digits[0] != "0" else "1"
            return m.group(1) + first + digits[1:]
        sdp = re.sub(r"(a=fingerprint:sha-256 )([0-9A-F:]+)", flip, sdp, count=1)
    report(event="offer", sdp=sdp)

    line = await asyncio.get_running_loop().run_in_executor(None, sys.stdin.readline)
    answer = json.loads(line)
    await pc.setRemoteDescription(RTCSessionDescription(sdp=answer["sdp"], type="answer"))

    try:
        result = await asyncio.wait_for(done, 20)
    except asyncio.TimeoutError:
        result = "timeout"
    report(event="result", result=result)
    if result == "echoed":
        if mode == "close":
            await pc.close()
            report(event="closed")
        elif mode == "hold":
            await asyncio.get_running_loop().run_in_executor(None, sys.stdin.readline)
            await pc.close()
        else:
            channels["a"].close()
            report(event="closed-a")
            await asyncio.sleep(1.0)
            await pc.close()
    else:
        await pc.close()
    # Wait for the test to end us.
    await asyncio.get_running_loop().run_in_executor(None, sys.stdin.readline)


asyncio.run(main(sys.argv[1] if len(sys.argv) > 1 else "echo"))
