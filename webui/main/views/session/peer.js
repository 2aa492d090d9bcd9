// The page's own peer for a session: a relay-only RTCPeerConnection that receives the agent's
// H.264 video and Opus audio, the "control" channel (JPEG pictures, input, clipboard), the
// signal poll, the statistics pulse and the H.264 watchdog.
import { createFrameAssembler, parseChunk } from '../../core/session/jpeg_chunks.js';
import { videoSums, anyNonZero, sameSums, rates, createSmartQuality } from '../../core/session/quality.js';
import { normalizeCodec, activeText, parseDisplays } from '../../core/session/options.js';
import { createSignalling } from '../../core/session/signalling.js';
import { stunFor } from '../../core/session/log.js';
import { createFallBack, watchdogStep, pollSignals, WATCHDOG_EVERY_MS } from '../../core/session/peer_loop.js';

export const CONTROL_THRESHOLD = 262144;
const STATS_EVERY_MS = 3000;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const errText = (e) => (e && e.message) || String(e);

// The lowest playout delay the engine allows: frames are shown as soon as they are decoded.
export function lowLatency(receiver) {
  if (!receiver) return;
  try {
    if ('jitterBufferTarget' in receiver) receiver.jitterBufferTarget = 0;
  } catch {
    // an engine that refuses the value keeps its own
  }
  try {
    if ('playoutDelayHint' in receiver) receiver.playoutDelayHint = 0;
  } catch {
    // as above
  }
}

function parsePayload(text) {
  if (text && typeof text === 'object') return text;
  const v = JSON.parse(String(text || '{}'));
  if (!v || typeof v !== 'object') throw new Error('payload is not an object');
  return v;
}

// `s` is the session (session.js); `env`: { host, fetch, log }.
export async function startPeer(s, env, info, preferredCodec) {
  const { host, log } = env;
  const codec = preferredCodec ? normalizeCodec(preferredCodec) : normalizeCodec(s.opts.codec);
  const brokerInfo = info && typeof info === 'object'
    ? { brokerURL: String(info.broker_url || ''), viewerID: String(info.viewer_id || ''), viewerSecret: String(info.viewer_secret || '') }
    : s.info;
  const complete = !!(brokerInfo && brokerInfo.brokerURL && brokerInfo.viewerID && brokerInfo.viewerSecret);
  if ((!host.has('Webrtc_turn') || !host.has('Webrtc_post_signal')) && !complete) {
    log('startH264: missing info');
    return;
  }
  if (complete) s.info = brokerInfo;
  if (s.rec) {
    s.setRender(codec);
    s.setStatus(activeText(codec));
    return;
  }
  s.setRender(codec);
  s.setStatus(activeText(codec));
  const sig = createSignalling(host, s.sid, complete ? brokerInfo : null, env.fetch);
  s.signalling = sig;
  let turn;
  try {
    turn = await sig.turn();
    if (!turn || !turn.urls || !turn.username || !turn.credential) throw new Error('turn response invalid');
  } catch (e) {
    log('turn error: ' + errText(e));
    s.setRender('base64');
    return;
  }
  if (s.rec || s.closed) return;
  const urls = Array.isArray(turn.urls) ? turn.urls : [turn.urls];
  const iceServers = [];
  const stun = stunFor(urls);
  if (stun) iceServers.push({ urls: stun });
  iceServers.push({ urls, username: turn.username, credential: turn.credential });
  const pc = new RTCPeerConnection({ iceServers, iceTransportPolicy: 'relay', bundlePolicy: 'max-bundle' });
  const rec = {
    pc, dc: null, stop: false, pictures: false, after: 0, statsTimer: null, hasFrames: false, codec,
    lastStats: null, lastStatsTs: 0, lastBitrateKbps: 0, lastFps: 0, smart: createSmartQuality(),
    assembler: createFrameAssembler(), began: performance.now(),
  };
  s.rec = rec;
  if (s.info && s.info.brokerURL) s.startWatcher(s.info.brokerURL);

  const post = async (type, payload, what) => {
    try {
      await sig.post(type, payload);
    } catch (e) {
      if (what) log(what + errText(e));
    }
  };
  // The peer gave up on video: pictures over the channel instead.
  const fallBack = createFallBack(rec, { stopStats: () => stopStats(rec), setRender: (m) => s.setRender(m), post, log });
  rec.fallBack = fallBack;

  const dc = pc.createDataChannel('control', { ordered: false, maxRetransmits: 0 });
  dc.binaryType = 'arraybuffer';
  dc.bufferedAmountLowThreshold = CONTROL_THRESHOLD;
  rec.dc = dc;
  dc.onopen = () => {
    try {
      dc.send('ping');
    } catch {
      // the channel closed meanwhile
    }
    s.clip.start();
  };
  dc.onclose = () => s.clip.stop();
  dc.onmessage = (e) => onChannelMessage(s, rec, e.data, log);

  pc.oniceconnectionstatechange = () => log('ice=' + pc.iceConnectionState);
  pc.onconnectionstatechange = () => {
    const st = pc.connectionState;
    s.refreshStatusMenu();
    if (st === 'failed' || st === 'disconnected' || st === 'closed') fallBack('');
  };
  pc.onicecandidate = (e) => {
    if (!e.candidate) return;
    const c = e.candidate.toJSON ? e.candidate.toJSON() : e.candidate;
    post('ice', { candidate: c.candidate, sdpMid: c.sdpMid, sdpMLineIndex: c.sdpMLineIndex, usernameFragment: c.usernameFragment }, 'post ice err: ');
  };
  pc.ontrack = (e) => {
    lowLatency(e.receiver);
    const stream = (e.streams && e.streams[0]) || new MediaStream([e.track]);
    if (e.track.kind === 'audio') {
      s.layout.audio.srcObject = stream;
      s.layout.audio.muted = !s.opts.audio;
      s.layout.audio.play().catch((err) => log('audio play err: ' + errText(err)));
      return;
    }
    const video = s.layout.video;
    video.muted = true;
    video.srcObject = stream;
    video.play().catch((err) => log('video play err: ' + errText(err)));
    startStats(s, rec, post, log);
    e.track.addEventListener('ended', () => stopStats(rec));
  };

  await post('codec', { value: codec }, 'post codec err: ');
  try {
    pc.addTransceiver('video', { direction: 'recvonly' });
    pc.addTransceiver('audio', { direction: 'recvonly' });
    const offer = await pc.createOffer({ offerToReceiveVideo: true });
    await pc.setLocalDescription(offer);
    await sig.post('offer', { type: pc.localDescription.type, sdp: pc.localDescription.sdp });
  } catch (e) {
    log('post offer err: ' + errText(e));
  }
  watchdog(s, rec, codec);
  pollSignals(rec, {
    poll: (after) => sig.poll(after),
    onSignal: (signal) => onSignal(s, rec, signal, log),
    connected: () => rec.pc.connectionState === 'connected',
    sleep,
    log,
  });
}

// H.264 that shows nothing within 4 s: ask the agent for pictures instead, once. The signal poll
// goes on until the connection is up, so that the channel carrying the pictures can open.
function watchdog(s, rec, codec) {
  if (codec !== 'h264') return;
  const timer = setInterval(() => {
    const v = s.layout.video;
    const step = watchdogStep(rec, { codec, sessionCodec: s.opts.codec, playable: !!v.srcObject && v.readyState >= 2, now: performance.now() });
    if (step === 'wait') return;
    clearInterval(timer);
    if (step === 'fire') rec.fallBack('h264 watchdog fallback -> base64 sid=' + s.sid, rec.pc.connectionState !== 'connected');
  }, WATCHDOG_EVERY_MS);
}

async function onSignal(s, rec, signal, log) {
  if (!signal || typeof signal !== 'object') return;
  const id = Number(signal.id);
  if (Number.isFinite(id) && id > rec.after) rec.after = id;
  if (signal.sender_role === 'viewer' || signal.type === 'error') return;
  let p;
  try {
    p = parsePayload(signal.payload);
  } catch {
    return;
  }
  try {
    switch (signal.type) {
      case 'answer':
        await rec.pc.setRemoteDescription({ type: 'answer', sdp: String(p.sdp || '') });
        break;
      case 'ice':
        await rec.pc.addIceCandidate(p).catch(() => {});
        break;
      case 'codec_active': {
        const v = normalizeCodec(p.value);
        if (v === 'base64') log('agent switched to base64, fallback sid=' + s.sid);
        s.codecActive(v);
        break;
      }
      case 'displays':
        s.setDisplays(parseDisplays(p));
        break;
      case 'sysinfo':
        s.sysinfo(p);
        break;
      default:
        break;
    }
  } catch (e) {
    log(signal.type + ' err: ' + errText(e));
  }
}

async function onChannelMessage(s, rec, data, log) {
  if (typeof data === 'string') {
    if (data === 'pong') return;
    let msg;
    try {
      msg = JSON.parse(data);
    } catch {
      return;
    }
    if (msg && msg.t === 'clip') s.clip.onMessage(msg);
    return;
  }
  let buf = data;
  if (typeof Blob !== 'undefined' && data instanceof Blob) {
    try {
      buf = await data.arrayBuffer();
    } catch (e) {
      log('blob err: ' + errText(e));
      return;
    }
  }
  const jpeg = rec.assembler.push(parseChunk(buf), performance.now());
  if (jpeg && s.render === 'base64') s.showJPEG(jpeg);
}

function startStats(s, rec, post, log) {
  stopStats(rec);
  const pulse = async () => {
    if (rec.stop) return;
    let report;
    try {
      report = await rec.pc.getStats();
    } catch {
      return;
    }
    const list = [];
    report.forEach((r) => list.push(r));
    const sums = videoSums(list);
    if (!anyNonZero(sums)) return;
    const now = performance.now();
    if (s.opts.quality === 'smart') {
      const target = rec.smart.step(sums, now);
      if (target) post('quality', { value: target });
    }
    const r = rates(rec.lastStats, rec.lastStatsTs, sums, now);
    if (r.kbps !== null) rec.lastBitrateKbps = r.kbps;
    if (r.fps !== null) rec.lastFps = r.fps;
    if (!sameSums(sums, rec.lastStats)) {
      rec.lastStats = sums;
      rec.lastStatsTs = now;
      log('stats sid=' + s.sid + ' bytes=' + sums.bytes + ' pkts=' + sums.pkts + ' frames=' + sums.frames + '/' + sums.dropped);
    }
    s.refreshStatusMenu();
    if (sums.frames > 0) {
      rec.hasFrames = true;
      if (s.opts.codec === 'h264') s.setRender('h264');
    }
  };
  rec.statsTimer = setInterval(pulse, STATS_EVERY_MS);
}

function stopStats(rec) {
  if (rec.statsTimer) clearInterval(rec.statsTimer);
  rec.statsTimer = null;
}

// Tears the peer down; true when there was one.
export function stopPeer(s) {
  const rec = s.rec;
  if (!rec) return false;
  rec.stop = true;
  stopStats(rec);
  try {
    rec.pc.close();
  } catch {
    // already closed
  }
  s.layout.audio.srcObject = null;
  s.clip.stop();
  s.rec = null;
  return true;
}
