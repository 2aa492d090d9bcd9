// The session tabs of the page and the hooks the host calls for them:
// velkorOpenSessionTab, velkorSetSessionStatus, velkorStartH264Session,
// velkorStopH264Session, velkorUpdateFrame. Keys typed while a session tab is in front go to
// that session.
import { tabInfo, frameArgs, showsControls } from '../../core/session/options.js';
import { keySession, sendControl } from '../../core/session/input.js';
import { makeSyncId } from '../../core/session/clipboard.js';
import { createLimitedLog } from '../../core/session/log.js';
import { isField } from '../dom.js';
import { createSession } from './session.js';

export function installSessions(app, host) {
  const sessions = new Map(); // sid -> session
  const closedSessions = new Set();
  const authFlags = new Map();
  const log = createLimitedLog((line) => app.logClient(line));
  const env = {
    app,
    host,
    log,
    fetch: (...a) => window.fetch(...a),
    syncId: makeSyncId(),
    startPeer: (sid, info, codec) => start(sid, info, codec),
  };

  function open(info) {
    const { sid, peer, authRequired } = tabInfo(info);
    if (!sid) return;
    authFlags.set(sid, authRequired);
    closedSessions.delete(sid);
    const tabId = 'sess-' + sid;
    let s = sessions.get(sid);
    if (!s || !app.tabs.has(tabId)) {
      s = createSession(env, sid, peer);
      sessions.set(sid, s);
      app.tabs.add({
        id: tabId,
        title: 'Сеанс ' + app.displayName(peer),
        closable: true,
        sessionId: sid,
        agentId: peer,
        view: s.layout.view,
        // From here on the session shows no end and takes no pictures.
        onClosing: () => {
          s.closed = true;
          closedSessions.add(sid);
        },
        onClose: () => {
          s.dispose();
          closedSessions.add(sid);
          if (sessions.get(sid) === s) sessions.delete(sid);
        },
      });
    }
    if (typeof app.onSessionOpened === 'function') app.onSessionOpened(tabId);
    s.end = { shown: false, type: '' };
    if (authRequired) s.layout.showAuth(app.homePassword());
    app.tabs.activate(tabId);
  }

  function setStatus(sid, text) {
    const s = sessions.get(String(sid ?? ''));
    if (s) s.setStatus(text);
  }

  function start(sid, info, codec) {
    sid = String(sid ?? '');
    if (!sid || closedSessions.has(sid)) return;
    const s = sessions.get(sid);
    if (!s) {
      log('startH264: no tab sid=' + sid);
      return;
    }
    return s.start(info, codec);
  }

  function stop(sid) {
    const s = sessions.get(String(sid ?? ''));
    if (s) s.stopPeer();
  }

  function updateFrame(a, b) {
    const { sid, b64 } = frameArgs(a, b);
    if (!sid || !b64 || closedSessions.has(sid)) return;
    const s = sessions.get(sid);
    if (!s || s.end.shown || s.opts.codec !== 'base64') return;
    s.queueFrame(b64);
  }

  const onKey = (down) => (e) => {
    const sid = keySession(app.tabs.active());
    const s = sid && sessions.get(sid);
    if (!s || isField(e.target)) return;
    if (down && e.key === 'Tab') e.preventDefault();
    sendControl(s.rec && s.rec.dc, { t: down ? 'key_down' : 'key_up', sid, vk: e.keyCode });
  };
  document.addEventListener('keydown', onKey(true));
  document.addEventListener('keyup', onKey(false));
  // A click outside every session view closes their menus.
  document.addEventListener('click', (e) => {
    for (const s of sessions.values()) if (!s.layout.view.contains(e.target)) s.layout.closeMenus();
  });

  window.velkorOpenSessionTab = open;
  window.velkorSetSessionStatus = setStatus;
  window.velkorStartH264Session = start;
  window.velkorStopH264Session = stop;
  window.velkorUpdateFrame = updateFrame;
  return { sessions, closedSessions, authFlags, showsControls };
}
