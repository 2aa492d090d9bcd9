// The end of a session seen from its tab: the watcher that asks the broker how the session
// stands, and what the tab shows once it ended.
import { createEndClock, endMessage, CHECK_EVERY_MS, WAKE_MS } from '../../core/session/end_watch.js';
import { fetchSession } from '../../core/session/signalling.js';
import { showDialog } from '../dialog.js';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// One watcher per session; a new one replaces the running one. `onEnd(type)` is called once.
export function startEndWatcher(s, brokerURL, fetchFn, onEnd) {
  stopEndWatcher(s);
  const w = { stop: false, lastCheck: 0, brokerURL, clock: createEndClock() };
  s.watcher = w;
  const done = () => w.stop || s.closed || s.end.shown;
  (async () => {
    while (!done()) {
      await sleep(WAKE_MS);
      if (done()) break;
      const now = Date.now();
      if (now - w.lastCheck < CHECK_EVERY_MS) continue;
      w.lastCheck = now;
      const result = await fetchSession(fetchFn, brokerURL, s.sid);
      if (done()) break;
      const type = w.clock(result, Date.now());
      if (type) {
        w.stop = true;
        onEnd(type);
        break;
      }
    }
  })();
}

export function stopEndWatcher(s) {
  if (s.watcher) s.watcher.stop = true;
  s.watcher = null;
}

// The black overlay, the media let go, the status and the dialog; only once, and not for a
// tab the operator closed.
export function showSessionEnd(s, type, { log, closeTab }) {
  if (s.closed || !s.layout.view.isConnected || s.end.shown) return;
  s.end = { shown: true, type };
  const { overlay, video, picture } = s.layout;
  overlay.hidden = false;
  try {
    video.pause();
  } catch {
    // nothing playing
  }
  video.srcObject = null;
  video.removeAttribute('src');
  video.hidden = true;
  s.clearPicture();
  picture.hidden = true;
  log('session ended sid=' + s.sid + ' reason=' + type);
  const message = endMessage(type);
  s.setStatus(message);
  showDialog({ title: 'Сессия завершена', message, confirm: 'Закрыть вкладку', cancel: 'ОК' }).then((a) => {
    if (a.ok) closeTab();
  });
}
