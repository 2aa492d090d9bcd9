// The viewing options of one session tab: normalising what the host, storage and the agent
// send, the values a new session view starts with, and the texts they show.
export { normalizeCodec } from '../state.js';
import { normalizeCodec } from '../state.js';
import { QUALITY_MODES, SCALE_MODES } from '../storage.js';

export const normalizeQuality = (q) => (QUALITY_MODES.includes(q) ? q : 'smart');
export const normalizeScale = (s) => (SCALE_MODES.includes(s) ? s : 'adaptive');

// The agent knows no "smart" preset: the page asks for "balance" and moves on its own.
export const qualitySignal = (mode) => {
  const q = normalizeQuality(mode);
  return q === 'smart' ? 'balance' : q;
};

export const onOff = (on) => (on ? 'on' : 'off');

// A new session view: codec "h264" and quality "smart" whatever was chosen before; scale,
// sound, cursor, wheel and buttons the last choice of this page run (`ui`, seeded from
// storage); the clipboard from the session's own stored key, else the global one.
export function initialOptions(ui, storage, sid) {
  return {
    scale: normalizeScale(ui.scaleMode),
    quality: 'smart',
    codec: 'h264',
    audio: ui.audioEnabled !== false,
    cursor: ui.cursorVisible === true,
    clipboard: storage ? storage.clipboardEnabled(sid) : true,
    wheelReverse: ui.wheelReverse === true,
    swap: ui.mouseSwap === true,
  };
}

// The status text of a running peer for a codec.
export const activeText = (codec) => (normalizeCodec(codec) === 'base64' ? 'поток активен (base64)' : 'поток активен (H264)');

// The tool bar and display picker show once the connection got as far as the stream.
export function showsControls(text) {
  const t = String(text ?? '').toLowerCase();
  return t.includes('принят') || t.includes('поток') || t.includes('connected');
}

// The agent's "displays" payload: count 1…9, the selection inside it (0 otherwise), all-flag.
export function parseDisplays(payload) {
  const p = payload && typeof payload === 'object' ? payload : {};
  let count = Math.trunc(Number(p.count));
  if (!Number.isFinite(count) || count < 1) count = 1;
  if (count > 9) count = 9;
  let index = Number(p.selected);
  if (!Number.isInteger(index) || index < 0 || index >= count) index = 0;
  return { count, index, all: p.all === true, ready: true };
}

// `velkorOpenSessionTab`'s argument: session ID, peer and whether a password is asked for.
export function tabInfo(info) {
  const i = info && typeof info === 'object' ? info : {};
  const text = (v) => (typeof v === 'string' || typeof v === 'number' ? String(v).trim() : '');
  const sid = text(i.session_id) || text(i.sid);
  const peer = text(i.peer_id) || text(i.agent_id);
  return { sid, peer, authRequired: i.auth_required === true };
}

// `velkorUpdateFrame`'s arguments: (sid, base64) or one object with any of the known names.
export function frameArgs(a, b) {
  if (a && typeof a === 'object') {
    const sid = a.sid ?? a.session_id ?? a.sessionID;
    const b64 = a.b64 ?? a.jpg_b64 ?? a.frame ?? a.jpeg_b64;
    return { sid: typeof sid === 'string' ? sid : '', b64: typeof b64 === 'string' ? b64 : '' };
  }
  return { sid: typeof a === 'string' ? a : '', b64: typeof b === 'string' ? b : '' };
}
