// Recordings and screenshots in the main page: the recordings tab in its fixed slot, and the
// session menu's "Начать запись", "Остановить запись" and "Сделать снимок экрана".
import { createRecordings } from '../../core/recordings/recorder.js';
import { pickMime, recorderOptions, parseReply, replyError } from '../../core/recordings/rules.js';
import { openDialog } from '../dialog.js';
import { createRecordingsTab } from './tab.js';
import { sessionTracks, previewJPEG, screenshotPNG } from './media.js';

// The native dialogs, looked up when used.
const nativeDialogs = {
  alert: (text) => window.alert(text),
  confirm: (text) => window.confirm(text),
  prompt: (text, value) => window.prompt(text, value),
};

const SHOT_TITLE = 'Снимок экрана';

function shotDialog(message) {
  return openDialog({
    title: SHOT_TITLE,
    message,
    buttons: [
      { id: 'ok', text: 'ОК', primary: true },
      { id: 'cancel', text: 'Закрыть' },
    ],
  });
}

// While the session records "Начать запись" is dimmed (and "Остановить запись" is not); after
// the recording both items look as they always do.
function markMenu(session, recording) {
  const menu = session.layout.view.querySelector('.sess-menu[data-menu="record"]');
  if (!menu) return;
  const startItem = menu.querySelector('[data-action="startRecording"]');
  const stopItem = menu.querySelector('[data-action="stopRecording"]');
  const dim = (el, on) => {
    if (!el) return;
    el.style.opacity = on ? '0.4' : '1';
    el.style.cursor = on ? 'not-allowed' : '';
  };
  dim(startItem, recording);
  dim(stopItem, false);
}

export function installRecordings(app, slot, { dialogs = nativeDialogs } = {}) {
  const host = app.host;
  const locale = document.documentElement.lang || undefined;
  const tab = createRecordingsTab({ host, locale, dialogs });
  slot.appendChild(tab.view);
  const sessions = new Map(); // sid -> session, while it records

  const recordings = createRecordings({
    host,
    alert: (text) => dialogs.alert(text),
    changed: () => {
      const active = recordings.active();
      for (const [sid, s] of sessions) {
        if (!recordings.has(sid)) {
          markMenu(s, false);
          sessions.delete(sid);
        }
      }
      tab.setActive(active.map((a) => (a.peer ? app.displayName(a.peer) : a.sid)));
    },
    finished: () => tab.reload(),
  });

  async function startRecording({ sid, peer, session }) {
    if (recordings.has(sid)) return;
    const media = sessionTracks(session);
    if (media.error) {
      dialogs.alert(media.error);
      return;
    }
    const mime = typeof MediaRecorder !== 'undefined' ? pickMime((m) => MediaRecorder.isTypeSupported(m)) : '';
    let recorder;
    try {
      recorder = new MediaRecorder(new MediaStream(media.tracks), recorderOptions(mime));
    } catch (e) {
      for (const t of media.tracks) t.stop();
      dialogs.alert('Не удалось создать запись: ' + ((e && e.message) || e));
      return;
    }
    sessions.set(sid, session);
    markMenu(session, true);
    const ok = await recordings.start({
      sid,
      peer,
      mime,
      recorder,
      tracks: media.tracks,
      preview: () => previewJPEG(session.layout.video),
      sessionGone: () => !!session.closed,
    });
    if (!ok) {
      markMenu(session, false);
      sessions.delete(sid);
    }
  }

  async function screenshot({ session }) {
    if (!host.has('Screenshot_save')) {
      shotDialog('Сохранение не поддерживается.');
      return;
    }
    let png = '';
    try {
      png = await screenshotPNG(session);
    } catch {
      png = '';
    }
    if (!png) {
      shotDialog('Нет изображения для снимка.');
      return;
    }
    const r = parseReply(await host.call('Screenshot_save', png));
    const err = replyError(r);
    if (err) shotDialog(err);
    else if (!r) shotDialog('Не удалось сохранить снимок.');
    else shotDialog(r.path ? 'Сохранено: ' + r.path : 'Сохранено.');
  }

  Object.assign(app.sessionActions, {
    startRecording,
    stopRecording: ({ sid }) => recordings.stop(sid),
    screenshot,
  });
  tab.reload();
  return { tab, recordings };
}
