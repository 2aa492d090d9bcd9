// The recordings of the sessions (one per session at most): the host's Recording_* calls, the
// chain of appends that keeps a recording's pieces in order, stop and cancel. The media side
// (the MediaRecorder, its tracks, the preview picture) comes from the caller, so this runs
// under Node with fakes.
//
// env: {
//   host: { call(name, ...args) }            the bridge (answers undefined when a call failed)
//   alert(text)                              a native alert
//   changed()                                the set of recording sessions changed
//   finished()                               a recording was finished (the list reloads)
//   setTimeout, clearTimeout, setInterval, clearInterval (optional)
// }
import { bytesToBase64, cutPieces, parseReply, replyError, PREVIEW_AFTER_MS, TIME_SLICE_MS } from './rules.js';

const WATCH_MS = 1000;

export function createRecordings(env) {
  // The page's timer functions must be called on the global object.
  const timers = {
    setTimeout: env.setTimeout || ((f, ms) => globalThis.setTimeout(f, ms)),
    setInterval: env.setInterval || ((f, ms) => globalThis.setInterval(f, ms)),
    clearInterval: env.clearInterval || ((t) => globalThis.clearInterval(t)),
  };
  // recordingSessions: sid -> state
  const states = new Map();

  function forget(st) {
    if (st.watch) timers.clearInterval(st.watch);
    st.watch = null;
    for (const t of st.tracks) {
      try {
        t.stop();
      } catch {
        // a track that cannot stop is ended already
      }
    }
    if (states.get(st.sid) === st) states.delete(st.sid);
    env.changed();
  }

  async function cancel(st, message) {
    if (st.cancelled) return;
    st.cancelled = true;
    st.stopping = true;
    try {
      if (st.recorder.state !== 'inactive') st.recorder.stop();
    } catch {
      // stopping is all that is asked of it
    }
    await env.host.call('Recording_cancel', st.id);
    forget(st);
    if (message) env.alert(message);
  }

  // One delivery: its pieces go one after the other; an error answer cancels the recording.
  async function sendDelivery(st, blob) {
    if (st.cancelled) return;
    const bytes = new Uint8Array(await blob.arrayBuffer());
    for (const piece of cutPieces(bytes)) {
      if (st.cancelled) return;
      const r = parseReply(await env.host.call('Recording_append', st.id, bytesToBase64(piece)));
      // No answer at all is a lost piece too: the file would have a hole.
      if (!r || replyError(r)) {
        await cancel(st, 'Ошибка записи.');
        return;
      }
    }
  }

  async function finish(st) {
    if (st.cancelled || st.finished) return;
    st.finished = true;
    await st.chain;
    if (st.cancelled) return;
    await env.host.call('Recording_finish', st.id);
    forget(st);
    env.finished();
  }

  function watchEnd(st, sessionGone) {
    st.watch = timers.setInterval(() => {
      const ended = st.tracks.length > 0 && st.tracks.every((t) => t.readyState === 'ended');
      if ((sessionGone() || ended) && !st.stopping) stop(st.sid);
    }, WATCH_MS);
  }

  // Starts a recording of session `sid` with `recorder` (MediaRecorder-like, not started) over
  // the cloned `tracks`. `preview()` answers the Base64 JPEG of the moment (or '').
  // `sessionGone()` tells when the session's tab is gone: the recording is then finished.
  // Answers true when it records.
  async function start({ sid, peer, mime, recorder, tracks, preview, sessionGone = () => false }) {
    if (states.has(sid)) return false;
    const st = { sid, peer, id: '', recorder, tracks, chain: Promise.resolve(), startedAt: Date.now(), name: '', stopping: false, cancelled: false, finished: false, watch: null };
    states.set(sid, st);
    const r = parseReply(await env.host.call('Recording_start', JSON.stringify({ sid, peer_id: peer, mime })));
    const failure = !r ? 'Не удалось начать запись.' : replyError(r) || (r.id ? '' : 'Не удалось начать запись.');
    if (failure) {
      states.delete(sid);
      for (const t of tracks) t.stop();
      env.alert(failure);
      return false;
    }
    st.id = String(r.id);
    st.name = String(r.name || '');
    env.changed();

    timers.setTimeout(async () => {
      if (st.cancelled || st.finished) return;
      try {
        const b64 = await preview();
        if (b64 && !st.cancelled && !st.finished) await env.host.call('Recording_preview', st.id, b64);
      } catch {
        // the preview is optional
      }
    }, PREVIEW_AFTER_MS);

    recorder.ondataavailable = (e) => {
      if (!e.data || !e.data.size || st.cancelled) return;
      st.chain = st.chain.then(() => sendDelivery(st, e.data)).catch(() => cancel(st, 'Ошибка записи.'));
    };
    recorder.onerror = () => cancel(st, 'Ошибка записи.');
    recorder.onstop = () => finish(st);
    try {
      recorder.start(TIME_SLICE_MS);
    } catch {
      await cancel(st, 'Ошибка записи.');
      return false;
    }
    watchEnd(st, sessionGone);
    return true;
  }

  function stop(sid) {
    const st = states.get(sid);
    if (!st || st.stopping) return;
    st.stopping = true;
    // A recorder whose tracks ended stopped by itself: its stop event finishes the recording.
    if (st.recorder.state === 'inactive') return;
    try {
      st.recorder.stop();
    } catch {
      cancel(st, 'Не удалось остановить запись.');
    }
  }

  return {
    start,
    stop,
    cancel: (sid, message) => {
      const st = states.get(sid);
      return st ? cancel(st, message) : Promise.resolve();
    },
    has: (sid) => states.has(sid),
    // The recording sessions: [{ sid, peer, name }].
    active: () => [...states.values()].filter((s) => s.id).map((s) => ({ sid: s.sid, peer: s.peer, name: s.name })),
  };
}
