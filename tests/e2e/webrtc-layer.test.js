'use strict';
// The WebRTC layer against real headless Chromium through a real coturn with REST credentials,
// on a loopback-only network. Chromium offers relay-only; the layer (webrtc_peer_probe) answers.
//
//   node webrtc-layer.test.js --probe <path> --scenario media|bad-turn
const assert = require('assert/strict');
const { log, waitFor, sleep, runTest, parseArgs } = require('./lib/harness');
const { startCoturn } = require('./lib/coturn');
const { launchChromium } = require('./lib/chromium');
const { servePages } = require('./lib/page-server');
const { openViewerPage } = require('./lib/viewer-page');
const { startProbe } = require('./lib/probe');

const args = parseArgs();
const scenario = args.scenario || 'media';
assert.ok(args.probe, '--probe <path to webrtc_peer_probe> is required');

function firstPayloadType(sdp, kind) {
  const m = sdp.split(/\r?\n/).find((l) => l.startsWith(`m=${kind} `));
  return m ? Number(m.split(' ')[3]) : NaN;
}

async function setUp(ctx, { probeCredentialBroken = false } = {}) {
  const turn = await startCoturn();
  ctx.onCleanup(() => turn.stop());
  const viewerCreds = turn.credentials('viewer-1');
  const agentCreds = turn.credentials('agent-1');
  const probe = startProbe(args.probe, {
    stun: turn.stunUrl,
    turn: turn.turnUrl,
    user: agentCreds.username,
    pass: probeCredentialBroken ? 'not-the-password' : agentCreds.credential,
    env: { VELKOR_ICE_LOCAL_ADDR: '127.0.0.1' },
  });
  ctx.onCleanup(async () => { probe.kill(); await probe.exited; });
  await probe.waitEvent('probe ready', (e) => e.event === 'ready' || e.event === 'error', 20000);
  assert.equal(probe.find((e) => e.event === 'error'), undefined, 'probe failed to start');
  const pages = await servePages();
  ctx.onCleanup(() => pages.close());
  const browser = await launchChromium();
  ctx.onCleanup(() => browser.close());
  const viewer = await openViewerPage(browser, pages.url, probe.backend);
  await viewer.start({
    iceServers: [{ urls: turn.stunUrl }, { urls: turn.turnUrl, username: viewerCreds.username, credential: viewerCreds.credential }],
    relayOnly: true,
    codec: 'h264',
    extraChannels: [{ label: 'file', options: {} }],
  });
  return { turn, probe, viewer };
}

async function expectReply(viewer, label, predicate, what) {
  return waitFor(`${what} on ${label}`, async () => (await viewer.messages(label)).find(predicate), 15000);
}

async function exerciseChannel(viewer, probe, label) {
  await waitFor(`${label} open`, async () => (await viewer.stats()).channels[label] === 'open', 20000);
  await expectReply(viewer, label, (m) => m.text === `hello from ${label}`, 'greeting sent by the layer on open');
  await viewer.send(label, 'ping');
  await expectReply(viewer, label, (m) => m.text === 'pong', 'pong');
  const text = 'grüße ✓ 你好';
  await viewer.send(label, text);
  await expectReply(viewer, label, (m) => m.text === `re:${text}`, 'text echo');
  for (const size of [1, 1000, 16384]) {
    const bytes = Array.from({ length: size }, (_, i) => (i * 31 + size) & 0xff);
    await viewer.send(label, bytes);
    const reversed = JSON.stringify(bytes.slice().reverse());
    await expectReply(viewer, label, (m) => m.bytes && m.bytes.length === size && JSON.stringify(m.bytes) === reversed,
      `binary echo of ${size} bytes`);
  }
  const got = probe.events.filter((e) => e.event === 'dc_message' && e.label === label);
  assert.ok(got.some((e) => e.binary && e.size === 16384), `the layer saw the 16384-byte message on ${label}`);
  assert.ok(got.some((e) => !e.binary && e.size === Buffer.byteLength(text)), `the layer saw the UTF-8 text on ${label}`);
  log(`${label}: text and binary crossed both ways`);
}

async function mediaScenario(ctx) {
  const { probe, viewer } = await setUp(ctx);
  const mb = probe.mailbox;

  await waitFor('page connected', async () => (await viewer.stats()).connectionState === 'connected', 30000);
  await probe.waitEvent('layer connected', (e) => e.event === 'state' && e.name === 'connection' && e.value === 'connected', 10000);

  // The answer goes out before any of our candidates, so a viewer that drops early candidates loses none.
  const answer = mb.byType('answer', 'agent');
  const ice = mb.byType('ice', 'agent');
  assert.equal(answer.length, 1, 'one answer');
  assert.ok(ice.length >= 1, 'at least one local candidate posted');
  assert.ok(ice.every((s) => s.id > answer[0].id), 'every candidate after the answer');
  for (const s of ice) {
    const c = JSON.parse(s.payload);
    assert.match(c.candidate, /^candidate:.* typ relay/, 'relay-only candidates');
    assert.ok(c.sdpMid !== '' && Number.isInteger(c.sdpMLineIndex) && c.usernameFragment, `candidate fields: ${s.payload}`);
  }
  const st = await viewer.state();
  assert.equal(st.droppedCandidates.length, 0, 'no candidate dropped by the viewer');
  assert.ok(st.remoteCandidates.length >= 1, 'the viewer added our candidates');
  const stats = await viewer.stats();
  assert.deepEqual(stats.selectedPair, { local: 'relay', remote: 'relay' }, 'media relayed through the TURN server');

  await exerciseChannel(viewer, probe, 'control');
  await exerciseChannel(viewer, probe, 'file');

  // Media: FFmpeg started before the offer with its own payload types; the track rewrote them.
  const frames = await waitFor('decoded video frames', async () => {
    const s = await viewer.stats();
    return s.framesDecoded > 0 && s.videoWidth > 0 ? s : null;
  }, 30000);
  assert.equal(frames.videoWidth, 320);
  assert.equal(frames.videoHeight, 240);
  assert.equal(frames.videoCodec, 'video/H264');
  const audio = await waitFor('audio packets', async () => {
    const s = await viewer.stats();
    return s.audioPackets > 0 ? s : null;
  }, 20000);
  assert.equal(audio.audioCodec, 'audio/opus');
  log(`video ${frames.videoWidth}x${frames.videoHeight} framesDecoded=${frames.framesDecoded}; audio packets=${audio.audioPackets}`);

  probe.command('tracks');
  const tracks = await probe.waitEvent('track figures', (e) => e.event === 'tracks');
  const answerSdp = JSON.parse(answer[0].payload).sdp;
  assert.equal(tracks.video.pt, firstPayloadType(answerSdp, 'video'), 'video payload type as negotiated');
  assert.equal(tracks.audio.pt, firstPayloadType(answerSdp, 'audio'), 'audio payload type as negotiated');
  assert.equal(audio.videoSsrc, tracks.video.ssrc, 'the page receives our video SSRC');
  assert.equal(audio.audioSsrc, tracks.audio.ssrc, 'the page receives our audio SSRC');
  assert.ok(tracks.video.dropped > 0, 'packets written before the negotiation were dropped');
  assert.ok(tracks.video.sent > 0 && tracks.audio.sent > 0, 'packets sent after it');
  assert.equal(tracks.video_error, '', 'no write error');
  assert.deepEqual(st.trackStreams, { video: ['velkor'], audio: ['velkor'] }, 'tracks in stream "velkor"');

  // Closing: data channels first, so the page sees them close at once; "closed" is delivered.
  const t0 = Date.now();
  probe.command('close');
  await waitFor('page sees control closed', async () => (await viewer.stats()).channels.control === 'closed', 5000, 50);
  const pageMs = Date.now() - t0;
  const closed = await probe.waitEvent('probe closed', (e) => e.event === 'closed', 10000);
  assert.ok(probe.find((e) => e.event === 'state' && e.name === 'connection' && e.value === 'closed'), '"closed" delivered');
  assert.equal(closed.write_after_close, false, 'writing after close fails');
  assert.ok(probe.find((e) => e.event === 'dc_close' && e.label === 'control'), 'control close reported by the layer');
  const exit = await Promise.race([probe.exited, sleep(10000).then(() => null)]);
  assert.deepEqual(exit, { code: 0, signal: null }, 'probe ended cleanly');
  log(`close: page saw the channel closed after ${pageMs} ms; layer close took ${closed.ms} ms`);
}

async function badTurnScenario(ctx) {
  const { probe } = await setUp(ctx, { probeCredentialBroken: true });
  const err = await probe.waitEvent('gathering failure', (e) => e.event === 'error', 30000);
  assert.match(err.text, /relay-only gathering ended without a candidate/);
  assert.equal(probe.mailbox.byType('ice', 'agent').length, 0, 'no candidate posted');
  assert.equal(probe.mailbox.byType('answer', 'agent').length, 1, 'the answer was still posted');
}

runTest(`webrtc layer (${scenario})`, scenario === 'bad-turn' ? badTurnScenario : mediaScenario);
