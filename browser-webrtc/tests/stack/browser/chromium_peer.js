// The offering side, played by headless Chromium driven over CDP: a page
// opens channels "v", "c" and "a", sends messages of several sizes on each,
// expects them back unchanged, restarts ICE, and closes "a". Signalling is
// one JSON object per line: offers on stdout, answers on stdin, then
// reports on stdout.
//
// Usage: node chromium_peer.js MODE, MODE one of
//   mdns-off      mDNS hiding of host candidates off, no media grant
//   mdns-on       mDNS hiding on, with a fake microphone granted
//   fingerprint   mdns-off, and one digit of the offered fingerprint changed
//   alert         mdns-off, and one digit of the answer's fingerprint changed,
//                 so that Chromium refuses our certificate with an alert
// Chromium must already run inside a network namespace of the test's own.
'use strict';
const { chromium } = require('playwright-core');
const { report, nextLine } = require('lines');

const mode = process.argv[2] || 'mdns-off';

async function main() {
  const args = ['--allow-loopback-in-peer-connection', '--no-first-run', '--disable-background-networking'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  if (mode !== 'mdns-on') args.push('--disable-features=WebRtcHideLocalIpsWithMdns');
  if (mode === 'mdns-on') args.push('--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream');
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args });
  const page = await browser.newPage();
  // A secure context for getUserMedia, served by interception (no server).
  await page.route('http://localhost/', (route) => route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>peer</title>' }));
  await page.goto('http://localhost/');
  page.on('console', (m) => report({ event: 'console', text: m.text() }));
  await page.exposeFunction('report', (fields) => report(fields));
  await page.exposeFunction('signal', async (offer) => {
    let sdp = offer;
    if (mode === 'fingerprint') {
      sdp = sdp.replace(/(a=fingerprint:sha-256 )([0-9A-F])/, (all, head, digit) => head + (digit === '0' ? '1' : '0'));
    }
    report({ event: 'offer', sdp });
    const answer = JSON.parse(await nextLine());
    if (mode === 'alert') {
      return answer.sdp.replace(/(a=fingerprint:sha-256 )([0-9A-F])/, (all, head, digit) => head + (digit === '0' ? '1' : '0'));
    }
    return answer.sdp;
  });

  const result = await page.evaluate(async ({ grant }) => {
    const sizes = [0, 1, 1100, 16384, 65536, 262144];
    const payload = (n, seed) => { const b = new Uint8Array(n); for (let i = 0; i < n; ++i) b[i] = (i + seed) % 251; return b; };
    const same = (a, b) => a.length === b.length && a.every((x, i) => x === b[i]);
    const until = (test, ms, what) => new Promise((resolve, reject) => {
      const start = Date.now();
      const tick = () => { if (test()) resolve(); else if (Date.now() - start > ms) reject(new Error('timeout: ' + what)); else setTimeout(tick, 20); };
      tick();
    });
    if (grant) await navigator.mediaDevices.getUserMedia({ audio: true });

    const pc = new RTCPeerConnection({ iceServers: [] });
    const states = [];
    pc.onconnectionstatechange = () => { states.push(pc.connectionState); window.report({ event: 'state', state: pc.connectionState }); };
    const channels = {
      v: pc.createDataChannel('v', { ordered: false, maxRetransmits: 0 }),
      c: pc.createDataChannel('c'),
      a: pc.createDataChannel('a', { ordered: false, maxRetransmits: 0 }),
    };
    const received = { v: [], c: [], a: [] };
    let aClosed = false;
    for (const [label, ch] of Object.entries(channels)) {
      ch.binaryType = 'arraybuffer';
      ch.onmessage = (e) => received[label].push(new Uint8Array(e.data));
    }
    channels.a.onclose = () => { aClosed = true; };

    const negotiate = async () => {
      await pc.setLocalDescription(await pc.createOffer());
      await until(() => pc.iceGatheringState === 'complete', 3000, 'gathering').catch(() => {});
      const answer = await window.signal(pc.localDescription.sdp);
      await pc.setRemoteDescription({ type: 'answer', sdp: answer });
    };
    try {
      await negotiate();
      await until(() => pc.connectionState === 'connected' || pc.connectionState === 'failed', 15000, 'connected');
      if (pc.connectionState !== 'connected') return { result: 'failed', states };
      const offered = pc.localDescription.sdp.split('\r\n').filter((l) => l.startsWith('a=candidate')).length;
      await until(() => Object.values(channels).every((c) => c.readyState === 'open'), 5000, 'open');
      // The reliable channel gets a burst; the unreliable ones (up to
      // 64 KiB) one message at a time, since what a burst loses in a socket
      // buffer is gone for good there.
      // The unreliable ones start once the burst is back.
      sizes.forEach((n, i) => channels.c.send(payload(n, i)));
      await until(() => received.c.length >= sizes.length, 10000, 'echo c');
      const small = sizes.slice(0, 5);
      for (const label of ['v', 'a']) {
        for (const [i, n] of small.entries()) {
          channels[label].send(payload(n, i));
          await until(() => received[label].length > i, 10000, 'echo ' + label + ' of ' + n + ' bytes');
        }
      }
      const echoOk = {};
      for (const label of ['v', 'c', 'a']) {
        const mine = label === 'c' ? sizes : small;
        await until(() => received[label].length >= mine.length, 10000, 'echo ' + label);
        echoOk[label] = mine.every((n, i) => same(received[label][i], payload(n, i)));
      }
      // A message over our announced limit is refused by the browser.
      let overLimit = 'sent';
      try { channels.c.send(payload(262145, 0)); } catch (e) { overLimit = e.name; }

      const stats = [...(await pc.getStats()).values()];
      const pair = stats.find((s) => s.type === 'candidate-pair' && s.nominated && s.state === 'succeeded');
      const local = pair && stats.find((s) => s.id === pair.localCandidateId);

      // ICE restart keeps the connection and its channels.
      pc.restartIce();
      await negotiate();
      await new Promise((r) => setTimeout(r, 1500));
      const before = received.c.length;
      channels.c.send(payload(1100, 7));
      await until(() => received.c.length > before, 10000, 'echo after restart');
      const afterRestart = same(received.c[before], payload(1100, 7)) && pc.connectionState === 'connected';

      channels.a.close();
      await until(() => aClosed, 5000, 'a closed');
      return { result: 'ok', echoOk, overLimit, afterRestart, offered, localType: local && local.candidateType, states };
    } catch (e) {
      return { result: 'error', error: String(e), states };
    } finally {
      await new Promise((r) => setTimeout(r, 300));
      pc.close();
    }
  }, { grant: mode === 'mdns-on' });
  report({ event: 'result', ...result });
  await browser.close();
}

main().catch((e) => { report({ event: 'result', result: 'error', error: String(e) }); process.exit(1); });
