// One session tab: its options and how they reach the agent, its render mode (video or
// pictures), the pictures the host pushes, the status chip and menu, and the pieces that run
// beside it (peer, input, clipboard, end watcher).
import { initialOptions, qualitySignal, onOff, activeText, showsControls } from '../../core/session/options.js';
import { statusRows } from '../../core/session/status_menu.js';
import { sendControl } from '../../core/session/input.js';
import { createSignalling } from '../../core/session/signalling.js';
import { createSessionLayout } from './layout.js';
import { attachInput } from './input_capture.js';
import { createClipSync } from './clip_sync.js';
import { startEndWatcher, stopEndWatcher, showSessionEnd } from './end.js';
import { startPeer, stopPeer } from './peer.js';
import { shotURL } from '../../core/book/sysinfo.js';

const PICTURE_EVERY_MS = 80;

// `env`: { app, host, fetch, log, syncId, startPeer(sid, info, codec) }.
export function createSession(env, sid, peer) {
  const { app, host, log } = env;
  const storage = app.storage;
  const tabId = 'sess-' + sid;
  const s = {
    sid,
    peer,
    tabId,
    opts: initialOptions(app.getUI(), storage, sid),
    displays: { count: 1, index: 0, all: false, ready: false },
    render: 'h264',
    status: 'connecting',
    info: null,
    rec: null,
    watcher: null,
    end: { shown: false, type: '' },
    closed: false,
    frames: { timer: null, queued: '', last: -Infinity },
    objectURL: '',
  };
  s.signalling = createSignalling(host, sid, null, env.fetch);

  const post = async (type, payload) => {
    try {
      await s.signalling.post(type, payload);
    } catch (e) {
      log('post ' + type + ' err: ' + ((e && e.message) || e));
    }
  };
  const send = (msg) => sendControl(s.rec && s.rec.dc, msg);

  const layout = createSessionLayout({
    sid,
    peer,
    on: {
      radio: (group, value) => choose(group, value),
      check: (option) => toggle(option),
      action: (name) => act(name),
      display: (index) => {
        setDisplays({ ...s.displays, index, all: false });
        post('display', { index, all: false });
      },
      statusOpened: () => s.refreshStatusMenu(),
      auth: (password) => host.call('Send_auth', sid, password),
    },
  });
  s.layout = layout;
  layout.setScale(s.opts.scale);
  layout.video.hidden = false;

  function drawMarks() {
    layout.drawMarks({
      scale: s.opts.scale,
      codec: s.opts.codec,
      quality: s.opts.quality,
      checks: {
        muted: !s.opts.audio,
        clipboardOff: !s.opts.clipboard,
        allDisplays: s.displays.all,
        cursor: s.opts.cursor,
        wheelReverse: s.opts.wheelReverse,
        swap: s.opts.swap,
      },
    });
  }

  function setDisplays(d) {
    s.displays = d;
    layout.drawDisplays(d);
    drawMarks();
  }

  function choose(group, value) {
    if (group === 'scale') {
      s.opts.scale = value;
      app.patchUI({ scaleMode: value });
      storage.setScaleMode(value);
      layout.setScale(value);
    } else if (group === 'quality') {
      s.opts.quality = value;
      storage.setQualityMode(value);
      post('quality', { value: qualitySignal(value) });
    } else if (group === 'codec') {
      s.opts.codec = value;
      app.patchUI({ codec: value });
      host.call('Set_codec', value);
      s.setRender(value);
      if (!s.rec) env.startPeer(sid, null, value);
      else {
        post('codec', { value });
        s.setStatus(activeText(value));
      }
    }
    drawMarks();
    s.refreshStatusMenu();
  }

  function toggle(option) {
    const o = s.opts;
    if (option === 'muted') {
      o.audio = !o.audio;
      app.patchUI({ audioEnabled: o.audio });
      storage.setAudioEnabled(o.audio);
      layout.audio.muted = !o.audio;
      post('audio', { value: onOff(o.audio) });
    } else if (option === 'clipboardOff') {
      o.clipboard = !o.clipboard;
      storage.setClipboardEnabled(sid, o.clipboard);
      if (o.clipboard) s.clip.start();
      else s.clip.stop();
    } else if (option === 'allDisplays') {
      const all = !s.displays.all;
      setDisplays({ ...s.displays, all });
      post('display', { index: s.displays.index, all });
    } else if (option === 'cursor') {
      o.cursor = !o.cursor;
      app.patchUI({ cursorVisible: o.cursor });
      storage.setCursorVisible(o.cursor);
      post('cursor', { value: onOff(o.cursor) });
    } else if (option === 'wheelReverse') {
      o.wheelReverse = !o.wheelReverse;
      app.patchUI({ wheelReverse: o.wheelReverse });
      storage.setWheelReverse(sid, o.wheelReverse);
    } else if (option === 'swap') {
      o.swap = !o.swap;
      app.patchUI({ mouseSwap: o.swap });
      storage.setMouseSwap(sid, o.swap);
    }
    drawMarks();
  }

  function act(name) {
    if (name === 'close') {
      app.tabs.close(tabId);
      return;
    }
    const handler = app.sessionActions && app.sessionActions[name];
    if (typeof handler === 'function') handler({ sid, peer, session: s });
  }

  s.setStatus = (text) => {
    s.status = String(text ?? '');
    layout.setStatus(s.status, showsControls(s.status));
  };
  s.clearPicture = () => {
    if (s.objectURL) URL.revokeObjectURL(s.objectURL);
    s.objectURL = '';
    layout.picture.removeAttribute('src');
  };
  s.setRender = (mode) => {
    const m = mode === 'base64' ? 'base64' : 'h264';
    s.render = m;
    if (!s.end.shown) {
      layout.video.hidden = m !== 'h264';
      layout.picture.hidden = m !== 'base64';
      if (m === 'h264') s.clearPicture();
    }
    s.refreshStatusMenu();
  };
  s.showJPEG = (bytes) => {
    if (s.end.shown || s.closed) return;
    s.setRender('base64');
    if (s.objectURL) URL.revokeObjectURL(s.objectURL);
    s.objectURL = URL.createObjectURL(new Blob([bytes], { type: 'image/jpeg' }));
    layout.picture.src = s.objectURL;
  };
  // A picture from the host: at most one per 80 ms, the newest wins.
  s.queueFrame = (b64) => {
    s.setRender('base64');
    const f = s.frames;
    f.queued = b64;
    if (f.timer) return;
    const wait = Math.max(0, f.last + PICTURE_EVERY_MS - performance.now());
    f.timer = setTimeout(() => {
      f.timer = null;
      if (!f.queued || s.closed || s.end.shown) return;
      f.last = performance.now();
      if (s.objectURL) s.clearPicture();
      layout.picture.src = 'data:image/jpeg;base64,' + f.queued;
      f.queued = '';
    }, wait);
  };
  s.codecActive = (codec) => {
    s.opts.codec = codec;
    app.patchUI({ codec });
    drawMarks();
    s.setStatus(activeText(codec));
    s.setRender(codec);
  };
  s.setDisplays = setDisplays;
  s.sysinfo = (p) => {
    const agent = typeof p.agent_id === 'string' && p.agent_id.trim() ? p.agent_id.trim() : peer;
    const shot = shotURL(p);
    if (shot) app.setRecentThumb(agent, shot);
    if (typeof app.onSysinfo === 'function') app.onSysinfo(agent, p);
  };
  s.refreshStatusMenu = () => {
    if (!layout.statusMenuOpen()) return;
    const rec = s.rec;
    const v = layout.video;
    const p = layout.picture;
    layout.setStatusRows(statusRows({
      codec: s.opts.codec,
      quality: s.opts.quality,
      scale: s.opts.scale,
      connection: rec ? rec.pc.connectionState : '',
      ice: rec ? rec.pc.iceConnectionState : '',
      kbps: rec ? rec.lastBitrateKbps : 0,
      fps: rec ? rec.lastFps : 0,
      frames: rec && rec.lastStats ? rec.lastStats.frames : null,
      dropped: rec && rec.lastStats ? rec.lastStats.dropped : null,
      video: { width: v.videoWidth, height: v.videoHeight },
      picture: { width: p.naturalWidth, height: p.naturalHeight },
    }));
  };
  s.startWatcher = (brokerURL) => startEndWatcher(s, brokerURL, env.fetch, (type) => {
    showSessionEnd(s, type, { log, closeTab: () => app.tabs.close(tabId) });
    s.stopPeer();
  });
  s.stopPeer = () => {
    stopEndWatcher(s);
    if (stopPeer(s)) log('session stopped sid=' + sid);
  };
  s.start = (info, codec) => startPeer(s, env, info, codec);
  s.clip = createClipSync(s, { host, send, log, syncId: env.syncId });
  const detachInput = attachInput(s, send);
  s.dispose = () => {
    s.closed = true;
    s.stopPeer();
    s.clip.stop();
    detachInput();
    if (s.frames.timer) clearTimeout(s.frames.timer);
    s.clearPicture();
  };

  drawMarks();
  layout.drawDisplays(s.displays);
  // What every new view asks the agent for at once.
  post('quality', { value: qualitySignal(s.opts.quality) });
  post('cursor', { value: onOff(s.opts.cursor) });
  s.clip.start();
  return s;
}
