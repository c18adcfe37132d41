// Data-channel goodput on an unreliable, unordered channel "v" carrying
// 1100-byte messages, measured in headless Chromium.
//
// Usage: node chromium_bench.js MODE SECONDS, MODE one of
//   stack   offer on stdout, answer on stdin; count what arrives on "v"
//           until a line "stop" arrives on stdin
//   pair    two peer connections in one page, one sending to the other
//   connect        SECONDS rounds of: offer (channels v, c, a) on stdout,
//                  candidates on stdout as they come, answer on stdin, time
//                  from the offer to "connected"
//   connect-pair   the same between two peer connections in one page; the
//                  offer goes out on stdout and comes back on stdin unchanged
// Reports one JSON line {"event":"result","bytes":…,"seconds":…}. Chromium
// must already run inside a network namespace of the caller's own.
'use strict';
const { chromium } = require('playwright-core');
const { report, nextLine } = require('lines');

const mode = process.argv[2] || 'stack';
const seconds = Number(process.argv[3] || 5);

async function main() {
  const args = ['--allow-loopback-in-peer-connection', '--disable-features=WebRtcHideLocalIpsWithMdns',
    '--no-first-run', '--disable-background-networking'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  // Two peers in one page have no candidates in a loopback-only namespace
  // unless a (fake) microphone grant exposes the loopback address.
  if (mode !== 'stack') args.push('--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream');
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args });
  const page = await browser.newPage();
  await page.route('http://localhost/', (route) => route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>bench</title>' }));
  await page.goto('http://localhost/');
  await page.exposeFunction('report', (fields) => report(fields));
  await page.exposeFunction('signal', async (sdp) => { report({ event: 'offer', sdp }); return JSON.parse(await nextLine()).sdp; });
  await page.exposeFunction('waitStop', async () => { await nextLine(); });

  const result = await page.evaluate(async ({ mode, seconds }) => {
    const until = (test) => new Promise((resolve) => { const tick = () => (test() ? resolve() : setTimeout(tick, 10)); tick(); });
    if (mode === 'connect' || mode === 'connect-pair') {
      // A (fake) microphone grant makes the loopback address a candidate.
      await navigator.mediaDevices.getUserMedia({ audio: true });
      const ms = [];
      for (let round = 0; round < seconds; ++round) {
        const a = new RTCPeerConnection({ iceServers: [] });
        for (const [label, options] of [['v', { ordered: false, maxRetransmits: 0 }], ['c', {}], ['a', { ordered: false, maxRetransmits: 0 }]]) {
          a.createDataChannel(label, options);
        }
        let b = null;
        if (mode === 'connect-pair') {
          b = new RTCPeerConnection({ iceServers: [] });
          b.onicecandidate = (e) => e.candidate && a.addIceCandidate(e.candidate);
          a.onicecandidate = (e) => e.candidate && b.addIceCandidate(e.candidate);
        } else {
          a.onicecandidate = (e) => { if (e.candidate && e.candidate.candidate) window.report({ event: 'candidate', candidate: e.candidate.candidate }); };
        }
        await a.setLocalDescription(await a.createOffer());
        const start = performance.now();
        if (b) {
          // The offer crosses the same signalling path as the host's
          // (page, node, the benchmark and back), so both times count it.
          await b.setRemoteDescription({ type: 'offer', sdp: await window.signal(a.localDescription.sdp) });
          await b.setLocalDescription(await b.createAnswer());
          await a.setRemoteDescription(b.localDescription);
        } else {
          await a.setRemoteDescription({ type: 'answer', sdp: await window.signal(a.localDescription.sdp) });
        }
        await until(() => a.connectionState === 'connected');
        ms.push(performance.now() - start);
        a.close();
        if (b) b.close();
      }
      return { ms };
    }
    if (mode === 'stack') {
      const pc = new RTCPeerConnection({ iceServers: [] });
      const v = pc.createDataChannel('v', { ordered: false, maxRetransmits: 0 });
      v.binaryType = 'arraybuffer';
      let bytes = 0;
      let first = 0;
      v.onmessage = (e) => { if (!first) first = performance.now(); bytes += e.data.byteLength; };
      await pc.setLocalDescription(await pc.createOffer());
      const answer = await window.signal(pc.localDescription.sdp);
      await pc.setRemoteDescription({ type: 'answer', sdp: answer });
      await until(() => v.readyState === 'open');
      window.report({ event: 'open' });
      await window.waitStop();
      const elapsed = (performance.now() - first) / 1000;
      pc.close();
      return { bytes, seconds: elapsed };
    }
    await navigator.mediaDevices.getUserMedia({ audio: true });
    const a = new RTCPeerConnection({ iceServers: [] });
    const b = new RTCPeerConnection({ iceServers: [] });
    a.onicecandidate = (e) => e.candidate && b.addIceCandidate(e.candidate);
    b.onicecandidate = (e) => e.candidate && a.addIceCandidate(e.candidate);
    const v = a.createDataChannel('v', { ordered: false, maxRetransmits: 0 });
    let bytes = 0;
    b.ondatachannel = (e) => { e.channel.binaryType = 'arraybuffer'; e.channel.onmessage = (m) => { bytes += m.data.byteLength; }; };
    await a.setLocalDescription(await a.createOffer());
    await b.setRemoteDescription(a.localDescription);
    await b.setLocalDescription(await b.createAnswer());
    await a.setRemoteDescription(b.localDescription);
    await until(() => v.readyState === 'open');
    const message = new Uint8Array(1100);
    // Keep up to 1 MiB queued, as the host does.
    v.bufferedAmountLowThreshold = 512 * 1024;
    const fill = () => { while (v.bufferedAmount < 1024 * 1024) v.send(message); };
    v.onbufferedamountlow = fill;
    window.report({ event: 'open' });
    const start = performance.now();
    fill();
    await new Promise((r) => setTimeout(r, seconds * 1000));
    v.onbufferedamountlow = null;
    const elapsed = (performance.now() - start) / 1000;
    const counted = bytes;
    a.close();
    b.close();
    return { bytes: counted, seconds: elapsed };
  }, { mode, seconds });
  report({ event: 'result', ...result });
  await browser.close();
}

main().catch((e) => { report({ event: 'result', error: String(e) }); process.exit(1); });
