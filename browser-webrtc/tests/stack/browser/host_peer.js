// Browser pages against the host library: each page offers channels "v",
// "c" and "a", trickles its candidates, expects every message back
// unchanged, restarts ICE, and reports what its statistics say. Signalling
// is one JSON object per line: offers, restart offers and candidates on
// stdout (with the page's number), answers on stdin in the order of the
// offers, then one result per page.
//
// Usage: node host_peer.js CONFIG, CONFIG a JSON object:
//   pages    how many pages (default 1)
//   relay    {url, username, credential}: relayed candidates only
//   restart  restart ICE after the echo (default true)
//   linger   after the results, keep everything open until stdin closes
// Chromium must already run inside a network namespace of the test's own.
'use strict';
const { chromium } = require('playwright-core');
const { report, nextLine } = require('lines');

const config = Object.assign({ pages: 1, relay: null, restart: true, linger: false }, JSON.parse(process.argv[2] || '{}'));

// One offer at a time, so that answers come back in offer order.
let turn = Promise.resolve();
const exchange = (fields) => {
  const mine = turn.then(async () => { report(fields); return JSON.parse(await nextLine()).sdp; });
  turn = mine.catch(() => {});
  return mine;
};

async function runPage(browser, index) {
  const page = await browser.newPage();
  await page.route('http://localhost/', (route) => route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>peer</title>' }));
  await page.goto('http://localhost/');
  page.on('console', (m) => report({ event: 'console', page: index, text: m.text() }));
  await page.exposeFunction('report', (fields) => report({ page: index, ...fields }));
  await page.exposeFunction('signal', (event, sdp) => exchange({ event, page: index, sdp }));
  return page.evaluate(async ({ index, relay, restart }) => {
    const seedBase = index * 31;
    const payload = (n, seed) => { const b = new Uint8Array(n); for (let i = 0; i < n; ++i) b[i] = (i + seed) % 251; return b; };
    const same = (a, b) => a.length === b.length && a.every((x, i) => x === b[i]);
    const until = (test, ms, what) => new Promise((resolve, reject) => {
      const start = Date.now();
      const tick = () => { if (test()) resolve(); else if (Date.now() - start > ms) reject(new Error('timeout: ' + what)); else setTimeout(tick, 20); };
      tick();
    });
    // A (fake) microphone grant makes the loopback address a candidate.
    await navigator.mediaDevices.getUserMedia({ audio: true });
    const iceServers = relay ? [{ urls: relay.url, username: relay.username, credential: relay.credential }] : [];
    const pc = new RTCPeerConnection({ iceServers, iceTransportPolicy: relay ? 'relay' : 'all' });
    window.pc = pc;
    pc.onicecandidate = (e) => { if (e.candidate && e.candidate.candidate) window.report({ event: 'candidate', candidate: e.candidate.candidate }); };
    const channels = {
      v: pc.createDataChannel('v', { ordered: false, maxRetransmits: 0 }),
      c: pc.createDataChannel('c'),
      a: pc.createDataChannel('a', { ordered: false, maxRetransmits: 0 }),
    };
    const received = { v: [], c: [], a: [] };
    for (const [label, ch] of Object.entries(channels)) {
      ch.binaryType = 'arraybuffer';
      ch.onmessage = (e) => received[label].push(new Uint8Array(e.data));
    }
    const negotiate = async (event) => {
      await pc.setLocalDescription(await pc.createOffer());
      const answer = await window.signal(event, pc.localDescription.sdp);
      await pc.setRemoteDescription({ type: 'answer', sdp: answer });
    };
    try {
      await negotiate('offer');
      await until(() => pc.connectionState === 'connected' || pc.connectionState === 'failed', 20000, 'connected');
      if (pc.connectionState !== 'connected') return { result: 'failed' };
      await until(() => Object.values(channels).every((c) => c.readyState === 'open'), 5000, 'open');
      const sizes = [0, 1, 1100, 16384, 65536];
      sizes.forEach((n, i) => channels.c.send(payload(n, seedBase + i)));
      const small = sizes.slice(0, 4);
      for (const label of ['v', 'a']) {
        for (const [i, n] of small.entries()) {
          channels[label].send(payload(n, seedBase + i));
          await until(() => received[label].length > i, 10000, 'echo ' + label);
        }
      }
      await until(() => received.c.length >= sizes.length, 10000, 'echo c');
      const echoOk = {};
      for (const label of ['v', 'c', 'a']) {
        const mine = label === 'c' ? sizes : small;
        echoOk[label] = mine.every((n, i) => same(received[label][i], payload(n, seedBase + i)));
      }
      const stats = [...(await pc.getStats()).values()];
      const byId = (id) => stats.find((s) => s.id === id);
      const transport = stats.find((s) => s.type === 'transport');
      const pair = transport && byId(transport.selectedCandidatePairId);
      const certificate = transport && byId(transport.remoteCertificateId);
      const found = {
        localType: pair && byId(pair.localCandidateId).candidateType,
        remoteType: pair && byId(pair.remoteCandidateId).candidateType,
        remoteFingerprint: certificate && (certificate.fingerprintAlgorithm + ' ' + certificate.fingerprint),
      };
      let afterRestart = null;
      if (restart) {
        pc.restartIce();
        await negotiate('restart');
        await new Promise((r) => setTimeout(r, 1500));
        const before = received.c.length;
        channels.c.send(payload(1100, seedBase + 7));
        await until(() => received.c.length > before, 10000, 'echo after restart');
        afterRestart = same(received.c[before], payload(1100, seedBase + 7)) && pc.connectionState === 'connected';
      }
      return { result: 'ok', echoOk, afterRestart, ...found };
    } catch (e) {
      return { result: 'error', error: String(e), state: pc.connectionState };
    }
  }, { index, relay: config.relay, restart: config.restart });
}

async function main() {
  const args = ['--allow-loopback-in-peer-connection', '--no-first-run', '--disable-background-networking',
    '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args });
  const results = await Promise.all([...Array(config.pages).keys()].map(async (i) => {
    const r = await runPage(browser, i);
    report({ event: 'result', page: i, ...r });
    return r;
  }));
  report({ event: 'done', ok: results.every((r) => r.result === 'ok') });
  if (config.linger) await nextLine();
  await browser.close();
}

main().catch((e) => { report({ event: 'done', ok: false, error: String(e) }); process.exit(1); });
