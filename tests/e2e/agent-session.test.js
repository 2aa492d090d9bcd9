'use strict';
// The real agent end to end: `velkor -name demo` in headless mode serves sessions that a
// Chromium viewer opens through the real broker and coturn, on a loopback-only network, with a
// moving X desktop and a tone in the sound sink.
//
//   node agent-session.test.js --scenario media|control|lifecycle
//        --velkor <velkor> --broker <velkor-broker> --desk <e2e_x_desk>
//
// media:     H.264 per preset, audio, "quality"/"cursor" restart the stream, an unchanged
//            "display" keeps it, "codec"
//            "base64" switches to JPEG pictures and back, "audio" off/on.
// control:   "ping"/"pong", a mouse move lands on the X pointer, the clipboard crosses both
//            ways, a folder is listed and a file downloaded over "file".
// lifecycle: two sessions at once; finishing each at the broker ends it on the agent (channels
//            closed, FFmpeg children gone) while the other keeps streaming.
// loss:      a busy screen with 1 % of the UDP packets dropped on both relay legs for 60 s: lost
//            packets are retransmitted, the picture stays live (less than 5 % of the time frozen;
//            the count of freezes is logged) and frames keep coming. Then a 2-s blackout, longer than the retransmission history:
//            the picture comes back (the page's key-frame requests and what the agent heard of
//            them are logged).
const assert = require('assert/strict');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { log, waitFor, sleep, runTest, parseArgs } = require('./lib/harness');
const { startWorld, openSession } = require('./lib/session-world');
const { xclip } = require('./lib/agent');
const { dropUdp } = require('./lib/netloss');

const args = parseArgs();
const H264_START = /^\[h264\] start ffmpeg -> rtp/;
const STREAM_KEPT = /^\[h264\] settings unchanged for the encoder, stream kept/;
const KEY_FRAME_RESTART = /^\[h264\] key frame requested by the viewer: encoder restarted/;

// The FFmpeg children of the agent, split by what they capture: the screen video's FFmpeg
// captures itself (x11grab) or reads the agent's capture on change (rawvideo).
const VIDEO_FFMPEG = /x11grab|-f rawvideo/;
function ffmpegKinds(agent) {
  const kids = agent.ffmpegChildren();
  return {
    all: kids,
    video: kids.filter((p) => VIDEO_FFMPEG.test(p.cmdline)),
    audio: kids.filter((p) => !VIDEO_FFMPEG.test(p.cmdline)),
  };
}

async function waitConnected(s, what = 'page connected') {
  return waitFor(what, async () => (await s.stats()).connectionState === 'connected', 60000, 200);
}

// Posts a settings signal and waits for the agent to start a new H.264 run.
async function expectRestart(world, s, type, payload) {
  const before = world.agent.count(H264_START);
  await s.signal(type, payload);
  await waitFor(`H.264 restart after "${type}"`, () => world.agent.count(H264_START) > before, 30000, 100);
}

async function media(ctx) {
  // The agent picks its encoder itself: listed hardware encoders that cannot start here are
  // dropped by its probe, so every run starts with one that works.
  const world = await startWorld(ctx, args);
  const s = await openSession(world);
  await waitConnected(s);
  let st = await s.waitFrames('first decoded H.264 frames', 1, 60000);
  st = await waitFor('selected candidate pair', async () => { const x = await s.stats(); return x.selectedPair ? x : null; }, 15000, 200);
  assert.deepEqual(st.selectedPair, { local: 'relay', remote: 'relay' });
  assert.match(st.videoCodec || '', /H264/i);
  st = await s.waitVideoWidth(1280);
  assert.equal(st.videoHeight, 720);
  log(`smart: ${st.videoWidth}x${st.videoHeight}, ${st.framesDecoded} frames`);

  // First-offer messages.
  const sigs = await waitFor('sysinfo', async () => {
    const list = await s.signals();
    return list.some((x) => x.type === 'sysinfo') ? list : null;
  }, 30000, 200);
  // The "codec" posted before the offer already started H.264 ("codec_active" h264); the first
  // answer is followed by the form that carries `requested`.
  const firstAnswer = sigs.findIndex((x) => x.type === 'answer');
  const withRequested = sigs.findIndex((x) => x.type === 'codec_active' && 'requested' in x.payload);
  assert.ok(firstAnswer >= 0 && withRequested > firstAnswer, 'answer, then "codec_active" with requested');
  assert.deepEqual(sigs[withRequested].payload, { requested: 'h264', value: 'h264' });
  const displays = sigs.find((x) => x.type === 'displays');
  assert.deepEqual(displays.payload, { all: false, count: 1, selected: 0 });
  const sysinfo = sigs.find((x) => x.type === 'sysinfo').payload;
  assert.equal(sysinfo.agent_id, world.agentId);
  assert.equal(sysinfo.shot_mime, 'image/jpeg');
  assert.equal(Buffer.from(sysinfo.shot, 'base64').subarray(0, 2).toString('hex'), 'ffd8', 'thumbnail is a JPEG');

  // Sound: a tone plays into the sink, Opus packets arrive.
  st = await waitFor('audio packets', async () => { const x = await s.stats(); return x.audioPackets > 20 ? x : null; }, 60000, 200);
  assert.match(st.audioCodec || '', /opus/i);
  // Audio in a stream of its own: the browser plays tracks of one stream in sync and would hold
  // the picture back to audio's jitter buffer.
  assert.deepEqual((await s.page.state()).trackStreams, { video: ['velkor'], audio: ['velkor-audio'] });
  // The picture is shown as soon as it is decoded: the answer takes up the playout-delay
  // extension under the id the page offered it with (the video m-line only).
  const extmaps = await s.page.page.evaluate(() => {
    const ids = (sdp) => sdp.split(/\r?\n(?=m=)/).map((sec) => (sec.match(/^a=extmap:(\d+)\S* \S*playout-delay\r?$/m) || [])[1] || null);
    return { offer: ids(window.viewer.pc.localDescription.sdp), answer: ids(window.viewer.pc.remoteDescription.sdp) };
  });
  assert.ok(extmaps.offer[1], `the page offers the playout delay on video: ${JSON.stringify(extmaps)}`);
  assert.deepEqual(extmaps.answer.slice(0, 3), [null, extmaps.offer[1], null]);
  const kinds = await waitFor('one video and one audio FFmpeg', () => {
    const k = ffmpegKinds(world.agent);
    return k.video.length === 1 && k.audio.length === 1 ? k : null;
  }, 30000, 200);
  // The pointer is drawn into the picture (the default until the page says otherwise): FFmpeg
  // captures itself, with the pointer.
  assert.match(kinds.video[0].cmdline, /x11grab/);
  assert.doesNotMatch(kinds.video[0].cmdline, /draw_mouse 0/);

  // Presets: each "quality" restarts the stream at its size.
  for (const [preset, width, height] of [['quality', 1920, 1080], ['economy', 960, 540]]) {
    await expectRestart(world, s, 'quality', { value: preset });
    st = await s.waitVideoWidth(width, 90000);
    assert.equal(st.videoHeight, height);
    st = await s.waitFrames(`frames after "${preset}"`, 5, 60000);
    log(`${preset}: ${st.videoWidth}x${st.videoHeight}, ${st.framesDecoded} frames`);
  }

  // "cursor" off restarts without the pointer drawn in: the agent captures on change and feeds
  // FFmpeg raw pictures.
  const captureLines = world.agent.count(/^\[h264\] capture: on change, /);
  await expectRestart(world, s, 'cursor', { value: 'off' });
  await waitFor('FFmpeg without the pointer', () => ffmpegKinds(world.agent).video.some((p) => /-f rawvideo/.test(p.cmdline)), 30000, 200);
  assert.ok(world.agent.count(/^\[h264\] capture: on change, /) > captureLines, 'the agent logs its capture on change');
  await s.waitFrames('frames after "cursor"', 5, 60000);

  // "display" answers with "displays"; an index beyond the list selects 0, the display already
  // captured, so the encoder's arguments stay the same and its FFmpeg keeps running.
  const displaysBefore = (await s.signals()).filter((x) => x.type === 'displays').length;
  const ffBefore = ffmpegKinds(world.agent).video[0];
  const keptBefore = world.agent.count(STREAM_KEPT);
  const keyRestarts = world.agent.count(KEY_FRAME_RESTART);
  await s.signal('display', { index: 5, all: false });
  await waitFor('the agent keeps its stream', () => world.agent.count(STREAM_KEPT) > keptBefore, 30000, 100);
  // (A restart for the page's key-frame request is the encoder's own, not the setting's.)
  if (world.agent.count(KEY_FRAME_RESTART) === keyRestarts)
    assert.equal(ffmpegKinds(world.agent).video[0].pid, ffBefore.pid, 'an unchanged display keeps the FFmpeg');
  const again = await waitFor('second "displays"', async () => {
    const d = (await s.signals()).filter((x) => x.type === 'displays');
    return d.length > displaysBefore ? d[d.length - 1] : null;
  }, 30000, 200);
  assert.deepEqual(again.payload, { all: false, count: 1, selected: 0 });
  st = await s.waitFrames('frames after "display"', 5, 60000);
  assert.equal(st.videoWidth, 960);

  // "codec" "base64": the video FFmpeg stops, JPEG pictures arrive on "control".
  await s.watchJpeg();
  await s.signal('codec', { value: 'base64' });
  await waitFor('"codec_active" base64', async () => (await s.signals()).some((x) => x.type === 'codec_active' && x.payload.value === 'base64' && !x.payload.error), 30000, 200);
  const pics = await waitFor('JPEG pictures', async () => { const j = await s.jpeg(); return j.count >= 5 ? j : null; }, 60000, 200);
  assert.equal(pics.decodeErrors, 0);
  assert.equal(pics.last.width, 800, 'economy pictures are at most 800 wide');
  assert.equal(pics.last.height, 450);
  await waitFor('video FFmpeg stopped', () => ffmpegKinds(world.agent).video.length === 0, 30000, 200);
  log(`base64: ${pics.count} pictures, ${pics.chunks} chunks, last ${pics.last.width}x${pics.last.height} ${pics.last.bytes} bytes`);

  // Back to H.264: the JPEG pictures stop and frames flow again.
  await expectRestart(world, s, 'codec', { value: 'h264' });
  await s.waitFrames('frames after "codec" h264', 5, 60000);
  const settled = (await s.jpeg()).count;
  await sleep(1500);
  assert.ok((await s.jpeg()).count <= settled + 1, 'no JPEG pictures while H.264 runs');

  // "audio" off stops the audio FFmpeg; on starts it again.
  await s.signal('audio', { value: 'off' });
  await waitFor('audio FFmpeg stopped', () => ffmpegKinds(world.agent).audio.length === 0, 30000, 200);
  await s.signal('audio', { value: 'on' });
  await waitFor('audio FFmpeg again', () => ffmpegKinds(world.agent).audio.length === 1, 30000, 200);
  const packets = (await s.stats()).audioPackets;
  await waitFor('audio packets again', async () => (await s.stats()).audioPackets > packets + 20, 30000, 200);
}

async function control(ctx) {
  const world = await startWorld(ctx, args);
  const s = await openSession(world, { extraChannels: [{ label: 'file', options: {} }] });
  await waitConnected(s);
  await waitFor('channels open', async () => {
    const c = (await s.stats()).channels;
    return c.control === 'open' && c.file === 'open';
  }, 30000, 100);

  // Keep-alive.
  await s.page.send('control', 'ping');
  await waitFor('pong', async () => (await s.texts('control')).includes('pong'), 15000);

  // Pointer: positions in a 1280x720 picture land on the 1920x1080 screen, x/w of the way
  // from the first to the last pixel (w itself is the last one). The control channel may lose
  // a message, so a move is sent again until it lands.
  const moves = [[0, 0, 0, 0], [640, 360, 960, 540], [1279, 719, 1918, 1078], [1280, 720, 1919, 1079], [320, 180, 480, 270]];
  for (const [x, y, ex, ey] of moves) {
    let last = null;
    await waitFor(`pointer at ${ex},${ey}`, async () => {
      await s.page.send('control', JSON.stringify({ t: 'mouse_move', x, y, w: 1280, h: 720 }));
      await sleep(300);
      last = await world.desk.pointer();
      return last.x === ex && last.y === ey;
    }, 20000, 200).catch((e) => { throw new Error(`${e.message} (pointer at ${last && `${last.x},${last.y}`})`); });
  }
  log('pointer moves landed');

  // Clipboard, agent to viewer: a text copied on the agent's X display arrives as "clip".
  const fromAgent = `agent text ${crypto.randomBytes(4).toString('hex')}`;
  await xclip.write(fromAgent);
  const clip = await waitFor('agent clipboard on the page', async () => {
    for (const t of await s.texts('control')) {
      try { const m = JSON.parse(t); if (m.t === 'clip' && m.text === fromAgent) return m; } catch { }
    }
    return null;
  }, 30000, 200);
  assert.equal(clip.kind, 'text');

  // Clipboard, viewer to agent: a "clip" message lands on the agent's X clipboard.
  const fromViewer = `viewer text ${crypto.randomBytes(4).toString('hex')} — ünïcode`;
  await waitFor('viewer clipboard on the agent', async () => {
    await s.page.send('control', JSON.stringify({ t: 'clip', kind: 'text', text: fromViewer, sid: s.sid, src: 'viewer' }));
    await sleep(500);
    return (await xclip.read()) === fromViewer;
  }, 20000, 100);
  // What the viewer just wrote is not echoed back.
  await sleep(1500);
  assert.ok(!(await s.texts('control')).some((t) => t.includes(fromViewer)), 'no echo of the viewer clipboard');
  log('clipboard crossed both ways');

  // Files: list a folder and download a file of several chunks.
  const dir = path.join(world.agent.home, 'shared files');
  fs.mkdirSync(path.join(dir, 'sub'), { recursive: true });
  const content = crypto.randomBytes(100 * 1024 + 123);
  fs.writeFileSync(path.join(dir, 'report.bin'), content);
  await s.page.send('file', JSON.stringify({ type: 'list', req_id: 'r1', path: dir }));
  const fileMsgs = async () => (await s.texts('file')).map((t) => JSON.parse(t));
  const list = await waitFor('list_resp', async () => (await fileMsgs()).find((m) => m.type === 'list_resp' && m.req_id === 'r1'), 20000);
  assert.equal(list.error, undefined);
  assert.equal(list.path, dir);
  assert.deepEqual(list.entries.map((e) => [e.name, e.is_dir, e.size]), [['sub', true, undefined], ['report.bin', false, content.length]]);

  const file = path.join(dir, 'report.bin');
  await s.page.send('file', JSON.stringify({ type: 'download_start', id: 'd1', path: file }));
  const info = await waitFor('download_info', async () => (await fileMsgs()).find((m) => m.type === 'download_info' && m.id === 'd1'), 20000);
  assert.deepEqual([info.name, info.size, info.error], ['report.bin', content.length, undefined]);
  await s.page.send('file', JSON.stringify({ type: 'download_ready', id: 'd1' }));
  const done = await waitFor('transfer_done', async () => (await fileMsgs()).find((m) => m.type === 'transfer_done' && m.id === 'd1'), 30000);
  assert.equal(done.error, undefined);
  const chunks = (await fileMsgs()).filter((m) => m.type === 'transfer_chunk' && m.id === 'd1');
  assert.equal(chunks.length, Math.ceil(content.length / 32768));
  const got = Buffer.alloc(content.length);
  for (const c of chunks) Buffer.from(c.chunk, 'base64').copy(got, c.offset || 0);
  assert.ok(got.equals(content), 'downloaded bytes equal the file');
  log(`downloaded ${content.length} bytes in ${chunks.length} chunks`);
}

async function lifecycle(ctx) {
  const world = await startWorld(ctx, args);
  const a = await openSession(world, { machine: 'viewer-a' });
  const b = await openSession(world, { machine: 'viewer-b' });
  await waitConnected(a, 'first page connected');
  await waitConnected(b, 'second page connected');
  await a.waitFrames('frames in the first session', 5, 90000);
  await b.waitFrames('frames in the second session', 5, 90000);
  await waitFor('two video and two audio FFmpeg', () => {
    const k = ffmpegKinds(world.agent);
    return k.video.length === 2 && k.audio.length === 2;
  }, 30000, 200);
  const [ca, cb] = [await a.signals(), await b.signals()];
  assert.ok(ca.some((x) => x.type === 'answer') && cb.some((x) => x.type === 'answer'));
  log('two sessions streaming');

  // Finishing the first session at the broker ends it on the agent.
  await a.viewer.finish('closed_by_user', a.viewer.viewerId, a.viewer.secret);
  await world.agent.waitLine('first session ends', new RegExp(`^webrtc answerer error: ${a.sid} `), 30000);
  await waitFor('first page sees its channel closed', async () => (await a.stats()).channels.control === 'closed', 15000, 100);
  await waitFor('first session FFmpeg gone', () => {
    const k = ffmpegKinds(world.agent);
    return k.video.length === 1 && k.audio.length === 1;
  }, 15000, 100);
  await b.waitFrames('second session keeps streaming', 10, 60000);

  // And the second: no FFmpeg child is left.
  await b.viewer.finish('closed_by_user', b.viewer.viewerId, b.viewer.secret);
  await world.agent.waitLine('second session ends', new RegExp(`^webrtc answerer error: ${b.sid} `), 30000);
  await waitFor('second page sees its channel closed', async () => (await b.stats()).channels.control === 'closed', 15000, 100);
  await waitFor('no FFmpeg child left', () => ffmpegKinds(world.agent).all.length === 0, 15000, 100);

  // The agent stays online and serves the next session.
  const c = await openSession(world, { machine: 'viewer-c' });
  await waitConnected(c, 'third page connected');
  await c.waitFrames('frames in a later session', 1, 90000);
}

async function loss(ctx) {
  const world = await startWorld(ctx, args);
  await world.desk.busy(true);
  const s = await openSession(world);
  await waitConnected(s);
  await s.waitFrames('frames before the loss', 30, 90000);
  const seconds = Number(args.seconds || 60);
  const net = dropUdp(1, world.turn.port);
  ctx.onCleanup(() => net.remove());
  const first = await s.stats();
  let prev = first;
  for (let t = 5; t <= seconds; t += 5) {
    await sleep(5000);
    const st = await s.stats();
    log(`${t} s: frames ${st.framesDecoded}, freezes ${st.freezeCount - first.freezeCount}, lost ${st.videoPacketsLost - first.videoPacketsLost}, ` +
        `nacks ${st.nackCount - first.nackCount}, retransmitted ${st.retransmittedPacketsReceived - first.retransmittedPacketsReceived}, ` +
        `plis ${st.pliCount - first.pliCount}, dropped on the wire ${net.dropped()}`);
    assert.ok(st.framesDecoded > prev.framesDecoded, `frames decoded keep rising (${prev.framesDecoded} -> ${st.framesDecoded} at ${t} s)`);
    prev = st;
  }
  assert.ok(net.dropped() > 0, 'packets were dropped');
  assert.ok(prev.retransmittedPacketsReceived > first.retransmittedPacketsReceived, 'lost packets were retransmitted');
  // Without retransmission every loss froze the picture until the next key frame: seconds
  // frozen out of every ten. On a quiet machine the count stays 0 (each NACK is answered twice
  // and every frame's last packet resent), but a starved headless browser on a busy machine
  // still misses a frame deadline now and then (3 freezes, 0.96 s, in a full-suite run beside
  // other builds), so the bound is on the time frozen, far below the fault's.
  const frozen = prev.totalFreezesDuration - first.totalFreezesDuration;
  const freezes = prev.freezeCount - first.freezeCount;
  log(`frozen ${frozen.toFixed(2)} s in ${freezes} freezes over ${seconds} s`);
  assert.ok(frozen < seconds * 0.05, `the picture stays live under 1 % loss (${frozen.toFixed(2)} s frozen in ${freezes} freezes over ${seconds} s)`);
  net.remove();

  const KEY_REQUEST = /^\[h264\] key frame requested by the viewer: /;
  const from = world.agent.lines.length;
  const black = dropUdp(100, world.turn.port);
  ctx.onCleanup(() => black.remove());
  await sleep(2000);
  black.remove();
  const after = await s.stats();
  await s.waitFrames('the picture back after the blackout', 10, 30000);
  const end = await s.stats();
  log(`after the blackout: PLIs ${end.pliCount - after.pliCount}, freezes ${end.freezeCount - after.freezeCount}, ` +
      `agent: ${world.agent.matching(KEY_REQUEST, from).join(' | ') || 'no key-frame request heard'}`);
}

const scenarios = { media, control, lifecycle, loss };
const body = scenarios[args.scenario];
assert.ok(body, `--scenario must be one of ${Object.keys(scenarios).join(', ')}`);
runTest(`agent session: ${args.scenario}`, body, { limitMs: 420000 });
